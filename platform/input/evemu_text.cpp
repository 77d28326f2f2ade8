#include "platform/input/evemu_text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace pc {

namespace {

std::string format(const char* fmt, auto... values) {
  char buffer[160];
  const int n = std::snprintf(buffer, sizeof buffer, fmt, values...);
  return std::string(buffer,
                     n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

// A name on one line: a control character would end the N: line early or start another.
std::string one_line(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

// The event types evemu describes, each with the number of bytes of its code bits: the
// kernel's highest code of the type, plus one, in bits, rounded up to whole lines of eight
// bytes (EV_KEY's 768 codes take twelve lines, EV_FF's 128 two).
struct TypeBits {
  uint16_t type;
  int bytes;
};
constexpr TypeBits described_types[] = {
    {0x00, 8}, {0x01, 96}, {0x02, 8}, {0x03, 8}, {0x04, 8},
    {0x05, 8}, {0x11, 8},  {0x12, 8}, {0x14, 8}, {0x15, 16},
};

void set_bit(std::vector<uint8_t>& bits, unsigned bit) {
  if (bit / 8 < bits.size()) bits[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

std::string byte_lines(const char* prefix, const std::vector<uint8_t>& bits) {
  std::string out;
  for (size_t i = 0; i < bits.size(); i += 8) {
    out += prefix;
    for (size_t j = i; j < i + 8; ++j) out += format(" %02x", j < bits.size() ? bits[j] : 0);
    out += '\n';
  }
  return out;
}

}  // namespace

std::string event_type_name(uint16_t type) {
  switch (type) {
    case ev_syn:
      return "EV_SYN";
    case ev_key:
      return "EV_KEY";
    case ev_rel:
      return "EV_REL";
    case ev_abs:
      return "EV_ABS";
    default:
      return format("type %u", unsigned{type});
  }
}

std::string event_code_name(uint16_t type, uint16_t code) {
  static const std::map<std::pair<uint16_t, uint16_t>, const char*> names = {
      {{ev_syn, syn_report}, "SYN_REPORT"},
      {{ev_key, btn_left}, "BTN_LEFT"},
      {{ev_key, btn_right}, "BTN_RIGHT"},
      {{ev_key, btn_touch}, "BTN_TOUCH"},
      {{ev_rel, rel_x}, "REL_X"},
      {{ev_rel, rel_y}, "REL_Y"},
      {{ev_abs, abs_x}, "ABS_X"},
      {{ev_abs, abs_y}, "ABS_Y"},
      {{ev_abs, abs_mt_slot}, "ABS_MT_SLOT"},
      {{ev_abs, abs_mt_position_x}, "ABS_MT_POSITION_X"},
      {{ev_abs, abs_mt_position_y}, "ABS_MT_POSITION_Y"},
      {{ev_abs, abs_mt_tracking_id}, "ABS_MT_TRACKING_ID"},
  };
  const auto found = names.find({type, code});
  return found != names.end() ? found->second : format("code %u", unsigned{code});
}

std::string evemu_description(const InputDescription& d) {
  const std::string name = one_line(d.name);
  std::string out = std::string(evemu_format_line) + "\n";
  out += "# Input device name: \"" + name + "\"\n";
  out += format("# Input device ID: bus 0x%02x vendor 0x%02x product 0x%02x version 0x%02x\n",
                unsigned{d.bus}, unsigned{d.vendor}, unsigned{d.product}, unsigned{d.version});
  // The size that libinput takes from the resolutions.
  int32_t width = 0, height = 0;
  for (const AbsAxis& a : d.axes) {
    if (a.resolution <= 0) continue;
    if (a.code == abs_x) width = (a.maximum - a.minimum) / a.resolution;
    if (a.code == abs_y) height = (a.maximum - a.minimum) / a.resolution;
  }
  if (width > 0 && height > 0) out += format("# Size in mm: %dx%d\n", width, height);
  out += "N: " + name + "\n";
  out += format("I: %04x %04x %04x %04x\n", unsigned{d.bus}, unsigned{d.vendor},
                unsigned{d.product}, unsigned{d.version});

  std::vector<uint8_t> properties(8, 0);
  for (uint16_t p : d.properties) set_bit(properties, p);
  out += byte_lines("P:", properties);

  std::vector<EventCode> codes = d.codes;
  for (const AbsAxis& a : d.axes) codes.push_back({ev_abs, a.code});
  for (const TypeBits& t : described_types) {
    std::vector<uint8_t> bits(static_cast<size_t>(t.bytes), 0);
    if (t.type == ev_syn) {
      // EV_SYN's bits are the types the device sends.
      set_bit(bits, ev_syn);
      for (const EventCode& c : codes) set_bit(bits, c.type);
    } else {
      for (const EventCode& c : codes)
        if (c.type == t.type) set_bit(bits, c.code);
    }
    out += byte_lines(format("B: %02x", unsigned{t.type}).c_str(), bits);
  }

  std::vector<AbsAxis> axes = d.axes;
  std::sort(axes.begin(), axes.end(),
            [](const AbsAxis& a, const AbsAxis& b) { return a.code < b.code; });
  for (const AbsAxis& a : axes)
    out += format("A: %02x %d %d %d %d %d\n", unsigned{a.code}, a.minimum, a.maximum, a.fuzz,
                  a.flat, a.resolution);
  out +=
      "################################\n"
      "#      Waiting for events      #\n"
      "################################\n";
  return out;
}

std::string evemu_event_line(const InputEvent& e, int64_t time_us, int64_t& previous_report_us) {
  if (time_us < 0) time_us = 0;
  std::string out = format(
      "E: %lld.%06lld %04x %04x %04d\t", static_cast<long long>(time_us / 1000000),
      static_cast<long long>(time_us % 1000000), unsigned{e.type}, unsigned{e.code}, e.value);
  if (e.type == ev_syn && e.code == syn_report) {
    const int64_t since_ms = previous_report_us < 0 ? 0 : (time_us - previous_report_us) / 1000;
    previous_report_us = time_us;
    out += format("# ------------ SYN_REPORT (0) ---------- +%lldms\n",
                  static_cast<long long>(since_ms));
  } else {
    out += format("# %s / %-20s %d\n", event_type_name(e.type).c_str(),
                  event_code_name(e.type, e.code).c_str(), e.value);
  }
  return out;
}

}  // namespace pc
