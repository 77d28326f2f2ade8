#include "platform/capture/format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/files.h"
#include "platform/stderr_line.h"

namespace capture {

namespace {

struct KindName {
  Kind kind;
  std::string_view name;
};
constexpr KindName kind_names[] = {
    {Kind::settings, "settings"},
    {Kind::modem_control, "mcr"},
    {Kind::interrupt_enable, "ier"},
    {Kind::hook, "hook"},
    {Kind::release, "release"},
    {Kind::tx, "tx"},
    {Kind::rx, "rx"},
    {Kind::lost, "lost"},
    {Kind::program, "program"},
    {Kind::started, "started"},
    {Kind::video, "video"},
    {Kind::tolerances, "tolerances"},
    {Kind::key, "key"},
    {Kind::tolerance, "tolerance"},
    {Kind::calibration, "calibration"},
    {Kind::target, "target"},
    {Kind::point, "point"},
    {Kind::panel, "panel"},
    {Kind::serial, "serial"},
    {Kind::operator_name, "operator"},
    {Kind::note, "note"},
};

bool is_pc_kind(Kind kind) {
  return kind >= Kind::program;
}

std::string_view name_of(Kind kind) {
  for (const KindName& k : kind_names)
    if (k.kind == kind) return k.name;
  return "?";
}

char parity_letter(pc::Parity parity) {
  return parity == pc::Parity::odd ? 'O' : parity == pc::Parity::even ? 'E' : 'N';
}

// The fields of a line, split at blanks. Only the first few are kept; count counts them all.
struct Fields {
  static constexpr size_t kept = 8;
  std::string_view field[kept];
  size_t count = 0;
  std::string_view operator[](size_t i) const { return field[i]; }
  size_t size() const { return count; }
};

// Blanks, tabs and carriage returns separate fields: a CR is never part of a value, so that a
// value written back reads as itself (a line's last CR is its Windows line end).
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// A field that starts with '#' starts a comment, to the end of the line.
Fields fields_of(std::string_view line) {
  Fields fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i < line.size() && line[i] == '#') break;
    size_t end = i;
    while (end < line.size() && !is_blank(line[end])) ++end;
    if (end > i) {
      if (fields.count < Fields::kept) fields.field[fields.count] = line.substr(i, end - i);
      ++fields.count;
    }
    i = end;
  }
  return fields;
}

template <typename T>
bool number(std::string_view text, T& out, int base = 10) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// A decimal that may carry a minus sign.
bool signed_number(std::string_view text, int32_t& out) {
  if (text.empty() || text[0] == '+') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// YYYY-MM-DDTHH:MM:SSZ
bool is_utc_time(std::string_view text) {
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? text[i] < '0' || text[i] > '9' : text[i] != shape[i]) return false;
  }
  return true;
}

// ... that names a moment that was: a day of its month, from the start of the clock that the
// recorder reads (1970) to the last year of four digits. A recorder never writes a leap
// second, nor does the system clock count one.
bool is_real_utc_time(std::string_view text) {
  auto at = [&](size_t from, size_t digits) {
    int n = 0;
    for (size_t i = from; i < from + digits; ++i) n = n * 10 + (text[i] - '0');
    return n;
  };
  const int year = at(0, 4), month = at(5, 2), day = at(8, 2);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return year >= 1970 && month >= 1 && month <= 12 && day >= 1 &&
         day <= days[month - 1] + (month == 2 && leap ? 1 : 0) && at(11, 2) <= 23 &&
         at(14, 2) <= 59 && at(17, 2) <= 59;
}

// What the bench holds as a tolerance: the four characters of its field in ts.def.
bool is_tolerance(int32_t value) {
  return value >= -999 && value <= 9999;
}
constexpr std::string_view beyond_the_bench = " beyond what the bench holds (-999 to 9999)";

// "9600" "8N1"
bool settings_of(std::string_view baud, std::string_view dps, pc::LineSettings& out) {
  if (!number(baud, out.baud) || dps.size() != 3) return false;
  if (dps[0] < '5' || dps[0] > '8' || (dps[2] != '1' && dps[2] != '2')) return false;
  out.data_bits = static_cast<uint8_t>(dps[0] - '0');
  out.stop_bits = static_cast<uint8_t>(dps[2] - '0');
  switch (dps[1]) {
    case 'N':
      out.parity = pc::Parity::none;
      return true;
    case 'O':
      out.parity = pc::Parity::odd;
      return true;
    case 'E':
      out.parity = pc::Parity::even;
      return true;
    default:
      return false;
  }
}

// A decimal with a dot, from low to high ("10", "0.25"); from_chars reads it whatever the
// locale.
bool decimal_within(std::string_view text, double low, double high) {
  double value = 0;
  if (text.empty() || text.front() == '+') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size() && value >= low && value <= high;
}

// "304x228", millimetres, or "-" for none.
bool is_panel_size(std::string_view text) {
  if (text == "-") return true;
  const size_t x = text.find('x');
  return x != std::string_view::npos && decimal_within(text.substr(0, x), 1e-9, 1e6) &&
         decimal_within(text.substr(x + 1), 1e-9, 1e6);
}

// A calibration's limit: a positive number of controller units, or of mm with "mm" after it.
bool is_limit(std::string_view text) {
  if (text.ends_with("mm")) text.remove_suffix(2);
  return !text.empty() && text.front() != '-' && decimal_within(text, 0, 1e6) &&
         !decimal_within(text, 0, 0);
}

bool is_text_kind(Kind kind) {
  return kind == Kind::serial || kind == Kind::operator_name || kind == Kind::note;
}

// The values of a PC event; rest is the line after its kind.
std::string pc_event_of(const Fields& f, std::string_view rest, Event& e) {
  const size_t values = f.size() - 3;
  if (is_text_kind(e.kind)) {
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
    if (rest.empty() || !unescape_text(rest, e.text))
      return std::string(name_of(e.kind)) +
             " wants a text, with \\\\, \\n, \\r, \\t or \\xHH for a backslash or a control "
             "character";
    return {};
  }
  switch (e.kind) {
    case Kind::program:
      if (values != 2) return "program wants a name and a version, e.g. touchtest 1.1";
      e.text = std::string(f[3]) + ' ' + std::string(f[4]);
      return {};
    case Kind::started:
      if (values != 1 || !is_utc_time(f[3]))
        return "started wants a UTC time, e.g. 2026-12-24T02:54:15Z";
      if (!is_real_utc_time(f[3]))
        return "started " + std::string(f[3]) + " is no real date and time in UTC";
      e.text = std::string(f[3]);
      return {};
    case Kind::video:
      if (values != 1 || (f[3] != "vga" && f[3] != "hercules"))
        return "video wants vga or hercules";
      e.text = std::string(f[3]);
      return {};
    case Kind::tolerances:
      if (values != 2 || !signed_number(f[3], e.h_tolerance) || !signed_number(f[4], e.v_tolerance))
        return "tolerances want H and V in decimal, e.g. 12 12";
      if (!is_tolerance(e.h_tolerance) || !is_tolerance(e.v_tolerance))
        return "tolerances " + std::string(f[3]) + ' ' + std::string(f[4]) + " are" +
               std::string(beyond_the_bench);
      return {};
    case Kind::tolerance: {
      int32_t n = 0;
      if (values != 2 || (f[3] != "H" && f[3] != "V") || !signed_number(f[4], n))
        return "tolerance wants H or V and a decimal, e.g. H 25";
      if (!is_tolerance(n))
        return "tolerance " + std::string(f[3]) + ' ' + std::string(f[4]) + " is" +
               std::string(beyond_the_bench);
      e.text = std::string(f[3]);
      (f[3] == "H" ? e.h_tolerance : e.v_tolerance) = n;
      return {};
    }
    case Kind::calibration:
      // The limit and the misclick distance came later: a line without them is an earlier
      // touchcal's.
      if (values < 3 || values > 5 || !number(f[3], e.value) || e.value < 3 || e.value > 9 ||
          !decimal_within(f[4], 0, 40) || !is_panel_size(f[5]) ||
          (values >= 4 && !is_limit(f[6])) ||
          (values == 5 && (!decimal_within(f[7], 0, 100) || decimal_within(f[7], 0, 0))))
        return "calibration wants targets a side (3 to 9), a margin (0 to 40), a panel "
               "size in mm or -, a limit in controller units or mm and a misclick distance "
               "(percent), e.g. 5 10 304x228 2mm 5";
      if (values >= 4 && f[6].ends_with("mm") && f[5] == "-")
        return "calibration's limit " + std::string(f[6]) + " is in mm: it needs a panel size";
      e.text = std::string(f[4]) + ' ' + std::string(f[5]);
      for (size_t i = 6; i < f.size(); ++i) e.text += ' ' + std::string(f[i]);
      return {};
    case Kind::target:
      if (values != 3 || !number(f[3], e.value) || e.value < 1 || e.value > 81 ||
          !decimal_within(f[4], 0, 1) || !decimal_within(f[5], 0, 1))
        return "target wants its number (1 to 81) and its place as fractions, e.g. 3 0.1 0.5";
      e.text = std::string(f[4]) + ' ' + std::string(f[5]);
      return {};
    case Kind::point:
      if (values != 3 || !number(f[3], e.value) || e.value < 1 || e.value > 81 ||
          !decimal_within(f[4], 0, 4095) || !decimal_within(f[5], 0, 4095))
        return "point wants its target's number (1 to 81) and its place in controller units, "
               "e.g. 3 102 511.5";
      e.text = std::string(f[4]) + ' ' + std::string(f[5]);
      return {};
    case Kind::panel:
      if (values != 1 || f[3] == "-" || !is_panel_size(f[3]))
        return "panel wants its width and height in mm, e.g. 304x228";
      e.text = std::string(f[3]);
      return {};
    default:  // key
      if (values != 1 || f[3].size() > 2 || !number(f[3], e.value, 16))
        return "key wants one byte in hex, e.g. 1B";
      return {};
  }
}

// One event line; an empty result, or what is wrong with it.
std::string event_of(std::string_view line, const Fields& f, int version, Event& e) {
  if (f.size() < 3) return "an event needs a time, a port and a kind";
  if (!number(f[0], e.time_us)) return "the time is not a number of microseconds";
  if (e.time_us > max_time_us)
    return "the time is beyond " + std::to_string(max_time_us) + " microseconds";
  if (f[1] == "COM1") {
    e.port = 0;
  } else if (f[1] == "COM2") {
    e.port = 1;
  } else if (f[1] == "PC" && version >= 2) {
    e.port = port_pc;
  } else {
    return version >= 2 ? "the port is neither COM1, COM2 nor PC"
                        : "the port is neither COM1 nor COM2";
  }
  const KindName* kind = nullptr;
  for (const KindName& k : kind_names)
    if (k.name == f[2]) kind = &k;
  if (kind == nullptr || (is_pc_kind(kind->kind) && version < 2) ||
      ((kind->kind == Kind::calibration || kind->kind == Kind::target ||
        kind->kind == Kind::point) &&
       version < 3) ||
      (kind->kind >= Kind::panel && version < 4))
    return "no such event: " + std::string(f[2]);
  e.kind = kind->kind;
  if (e.kind != Kind::lost && is_pc_kind(e.kind) != (e.port == port_pc)) {
    return std::string(kind->name) +
           (e.port == port_pc ? " belongs to a port, not to PC" : " belongs to PC, not to a port");
  }
  if (e.port == port_pc && e.kind != Kind::lost) {
    // The fields are views into the line: the rest starts behind the kind.
    const size_t after_kind = static_cast<size_t>(f[2].data() + f[2].size() - line.data());
    return pc_event_of(f, line.substr(after_kind), e);
  }
  const size_t values = f.size() - 3;
  switch (e.kind) {
    case Kind::settings:
      if (values != 2 || !settings_of(f[3], f[4], e.settings))
        return "settings want a baud rate and data bits, parity and stop bits, e.g. 9600 8N1";
      return {};
    case Kind::hook:
    case Kind::release:
      if (values != 0) return std::string(kind->name) + " takes no value";
      return {};
    case Kind::lost:
      if (values != 1 || !number(f[3], e.value)) return "lost wants a number of events";
      return {};
    default:
      if (values != 1 || f[3].size() > 2 || !number(f[3], e.value, 16))
        return std::string(kind->name) + " wants one byte in hex, e.g. 0B";
      return {};
  }
}

}  // namespace

namespace {

double decimal_of(std::string_view text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool at_edge = i == 0 || i + 1 == text.size();
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F || (byte == ' ' && at_edge) || byte == '#') {
      // A blank at either end would be taken for the field's separator, and a '#' for the
      // start of a comment by a reader that takes the line a field at a time.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool unescape_text(std::string_view written, std::string& text) {
  text.clear();
  for (size_t i = 0; i < written.size(); ++i) {
    const char c = written[i];
    if (c != '\\') {
      text += c;
      continue;
    }
    if (++i == written.size()) return false;
    switch (written[i]) {
      case '\\':
        text += '\\';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case 'x': {
        uint8_t byte = 0;
        const std::string_view hex = written.substr(i + 1, 2);
        if (hex.size() != 2 || !number(hex, byte, 16)) return false;
        text += static_cast<char>(byte);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

pc::GivenCalibration calibration_of(const Event& e) {
  pc::GivenCalibration c;
  c.grid = static_cast<int>(e.value);
  const std::string_view text = e.text;
  const size_t space = text.find(' ');
  c.margin_percent = decimal_of(text.substr(0, space));
  std::string_view panel = space == std::string_view::npos ? "-" : text.substr(space + 1);
  const size_t limit_at = panel.find(' ');
  std::string_view limit = limit_at == std::string_view::npos ? "" : panel.substr(limit_at + 1);
  panel = panel.substr(0, limit_at);
  const size_t misclick_at = limit.find(' ');
  const std::string_view misclick =
      misclick_at == std::string_view::npos ? "" : limit.substr(misclick_at + 1);
  limit = limit.substr(0, misclick_at);
  const size_t x = panel.find('x');
  if (panel != "-" && x != std::string_view::npos) {
    c.has_panel = true;
    c.panel_width_mm = decimal_of(panel.substr(0, x));
    c.panel_height_mm = decimal_of(panel.substr(x + 1));
  }
  if (!limit.empty()) {
    c.has_limit = true;
    c.limit_in_mm = limit.ends_with("mm");
    if (c.limit_in_mm) limit.remove_suffix(2);
    c.limit = decimal_of(limit);
  }
  if (!misclick.empty()) {
    c.has_misclick = true;
    c.misclick_percent = decimal_of(misclick);
  }
  return c;
}

void target_of(const Event& e, double& x, double& y) {
  const std::string_view text = e.text;
  const size_t space = text.find(' ');
  x = decimal_of(text.substr(0, space));
  y = space == std::string_view::npos ? 0 : decimal_of(text.substr(space + 1));
}

std::string header(int version) {
  std::string text(format_name);
  text += ' ' + std::to_string(version) + '\n';
  text +=
      "# One event a line: TIME PORT EVENT [VALUE]. TIME in microseconds since the program\n"
      "# started; PORT COM1 or COM2. EVENT: settings BAUD DPS (data bits, parity N/O/E, stop\n"
      "# bits), mcr HH and ier HH (register written, hex), hook, release, tx HH (byte sent),\n"
      "# rx HH (byte received and handed to the program), lost N (events not recorded).\n"
      "# PORT PC: program NAME VERSION, started UTC-TIME, video vga|hercules, tolerances H V\n"
      "# (read at start-up), key HH (a key byte read), tolerance H|V N (typed, now in force).\n";
  if (version >= 3)
    text +=
        "# And calibration N M PANEL LIMIT MISCLICK (touchcal's grid: N a side, margin M %,\n"
        "# panel WxH mm or -; the limit of every leave-one-out error, controller units or Xmm;\n"
        "# the misclick distance, % of the range), target K X Y (target K shown at fractions\n"
        "# X, Y of the width and height), point K X Y (the point taken for target K, controller\n"
        "# units).\n";
  if (version >= 4)
    text +=
        "# And panel WxH (mm), serial TEXT, operator TEXT, note TEXT (the rest of the line;\n"
        "# \\\\, \\n, \\r, \\t and \\xHH for a backslash, a control character, an outer blank).\n";
  return text;
}

std::string format(const Event& e) {
  char text[80];
  const int head =
      e.port == port_pc
          ? std::snprintf(text, sizeof text, "%10lld PC %s", static_cast<long long>(e.time_us),
                          std::string(name_of(e.kind)).c_str())
          : std::snprintf(text, sizeof text, "%10lld COM%d %s", static_cast<long long>(e.time_us),
                          e.port + 1, std::string(name_of(e.kind)).c_str());
  std::string line(text, static_cast<size_t>(head));
  switch (e.kind) {
    case Kind::program:
    case Kind::started:
    case Kind::video:
      // A name from outside (the program's) is written as stderr shows it: no control
      // character can end the line.
      return line + ' ' + pc::printable(e.text);
    case Kind::tolerances:
      std::snprintf(text, sizeof text, " %d %d", e.h_tolerance, e.v_tolerance);
      break;
    case Kind::calibration:
    case Kind::target:
    case Kind::point:
      return line + ' ' + std::to_string(e.value) + ' ' + pc::printable(e.text);
    case Kind::panel:
      return line + ' ' + pc::printable(e.text);
    case Kind::serial:
    case Kind::operator_name:
    case Kind::note:
      return line + ' ' + escape_text(e.text);
    case Kind::tolerance:
      std::snprintf(text, sizeof text, " %s %d", e.text == "V" ? "V" : "H",
                    e.text == "V" ? e.v_tolerance : e.h_tolerance);
      break;
    case Kind::settings:
      std::snprintf(text, sizeof text, " %u %u%c%u", e.settings.baud, e.settings.data_bits,
                    parity_letter(e.settings.parity), e.settings.stop_bits);
      break;
    case Kind::hook:
    case Kind::release:
      text[0] = '\0';
      break;
    case Kind::lost:
      std::snprintf(text, sizeof text, " %u", e.value);
      break;
    default:
      std::snprintf(text, sizeof text, " %02X", e.value & 0xFF);
      break;
  }
  return line + text;
}

LineReader::Result LineReader::line(std::string_view text, Event& event) {
  if (!error_.empty()) return Result::error;
  ++line_number_;
  // A text editor may begin the file with a UTF-8 byte-order mark.
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (line_number_ == 1 && text.starts_with(bom)) text.remove_prefix(bom.size());
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::string error;
  if (text.size() > max_line_bytes) {
    error_ = "line " + std::to_string(line_number_) + ": longer than " +
             std::to_string(max_line_bytes >> 10) + " KiB; not a capture";
    return Result::error;
  }
  const Fields f = fields_of(text);
  if (f.size() == 0) return Result::nothing;
  if (version_ == 0) {
    int version = 0;
    if (f.size() != 2 || f[0] != format_name || !number(f[1], version)) {
      error = "not a capture: the first line is not \"" + std::string(format_name) + " " +
              std::to_string(format_version) + "\"";
    } else if (version < 1 || version > format_version) {
      error = "format version " + std::string(f[1]) + " is not known (this program reads 1 to " +
              std::to_string(format_version) + ")";
    } else {
      version_ = version;
      return Result::nothing;
    }
  } else {
    event = Event{};
    error = event_of(text, f, version_, event);
    if (error.empty()) return Result::event;
  }
  error_ = "line " + std::to_string(line_number_) + ": " + error;
  return Result::error;
}

bool LineReader::finish() {
  if (error_.empty() && version_ == 0) error_ = "not a capture: it is empty";
  return error_.empty();
}

namespace {

std::string cut_warning(int line) {
  return "line " + std::to_string(line) + " is cut short (it has no line end): read up to line " +
         std::to_string(line - 1);
}

}  // namespace

Parsed parse(std::string_view text) {
  Parsed out;
  LineReader reader;
  size_t start = 0;
  Event e;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without its line end was cut there, unless it is the only one.
    if (end == std::string_view::npos && reader.line_number() > 0) {
      out.warning = cut_warning(reader.line_number() + 1);
      break;
    }
    if (end == std::string_view::npos) end = text.size();
    const LineReader::Result result = reader.line(text.substr(start, end - start), e);
    start = end + 1;
    if (result == LineReader::Result::event) out.events.push_back(e);
    if (result == LineReader::Result::error) break;
  }
  if (!reader.finish()) {
    out.events.clear();
    out.error = reader.error();
    out.warning.clear();
  }
  out.version = reader.version();
  return out;
}

Parsed read_file(const std::string& path, const std::function<bool()>& stop) {
  Parsed out;
  std::vector<Event> events;
  out = read_file(path, stop, [&](const Event& e) { events.push_back(e); });
  if (out.ok()) out.events = std::move(events);
  return out;
}

Parsed read_file(const std::string& path, const std::function<bool()>& stop,
                 const std::function<void(const Event&)>& each, int* keep, uint64_t* kept_bytes) {
  Parsed out;
  if (keep != nullptr) *keep = -1;
  pc::FileError error;
  const int fd = pc::open_regular(path.c_str(), O_RDONLY, 0, error);
  if (fd < 0) {
    out.error = pc::describe(error);
    return out;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size > max_file_bytes) {
    out.error = st.st_size > max_file_bytes ? "it is " + std::to_string(st.st_size >> 20) +
                                                  " MiB; a capture is read up to " +
                                                  std::to_string(max_file_bytes >> 20) + " MiB"
                                            : std::string(std::strerror(errno));
    ::close(fd);
    return out;
  }
  // A line at a time, so that only the events are held, a block at a time, so that a request
  // to end is seen while a large file is read.
  LineReader reader;
  Event e;
  std::string line;
  char block[1 << 16];
  bool stopped = false;
  uint64_t whole = 0;  // bytes up to the end of the last whole line
  for (int64_t total = 0;;) {
    if (stop && stop()) {
      stopped = true;
      break;
    }
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      out.error = std::strerror(errno);
      ::close(fd);
      return out;
    }
    // The file may have grown since it was looked at.
    if (got == 0 || total + got > max_file_bytes) break;
    const std::string_view text(block, static_cast<size_t>(got));
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
      line.append(text.substr(start, end - start));
      const LineReader::Result result = reader.line(line, e);
      line.clear();
      whole = static_cast<uint64_t>(total) + end + 1;
      if (result == LineReader::Result::event) each(e);
      if (result == LineReader::Result::error) break;
    }
    total += got;
    if (!reader.error().empty()) break;
    line.append(text.substr(start));
    // A file without line ends is not held whole; the line may still lose its CR.
    if (line.size() > max_line_bytes + 1) {
      ::close(fd);
      out.error = "line " + std::to_string(reader.line_number() + 1) + ": longer than " +
                  std::to_string(max_line_bytes >> 10) + " KiB; not a capture";
      return out;
    }
  }
  if (stopped) {
    ::close(fd);
    out.error = "not read: the program is ending";
    return out;
  }
  if (reader.error().empty() && !line.empty()) {
    // A last line without its line end was cut there (a full disk, a program killed), unless
    // it is the only one.
    if (reader.line_number() > 0) {
      out.warning = cut_warning(reader.line_number() + 1);
    } else if (reader.line(line, e) == LineReader::Result::event) {
      each(e);
    }
  }
  if (!reader.finish()) {
    ::close(fd);
    out.error = reader.error();
    out.warning.clear();
    return out;
  }
  out.version = reader.version();
  if (keep != nullptr) {
    *keep = fd;
    if (kept_bytes != nullptr) *kept_bytes = whole;
  } else {
    ::close(fd);
  }
  return out;
}

std::vector<Event> events_for_port(const std::vector<Event>& events, int port) {
  bool has[2] = {false, false};
  for (const Event& e : events)
    if (e.port < port_pc) has[e.port] = true;
  const int own = port & 1;
  const int chosen = !has[own] && has[1 - own] ? 1 - own : own;
  std::vector<Event> out;
  for (const Event& e : events)
    if (e.port == chosen) out.push_back(e);
  return out;
}

}  // namespace capture
