#include "platform/capture.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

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
};

std::string_view name_of(Kind kind) {
  for (const KindName& k : kind_names)
    if (k.kind == kind) return k.name;
  return "?";
}

char parity_letter(pc::Parity parity) {
  return parity == pc::Parity::odd ? 'O' : parity == pc::Parity::even ? 'E' : 'N';
}

// The fields of a line, split at blanks.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > i) fields.push_back(line.substr(i, end - i));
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

// One event line; an empty result, or what is wrong with it.
std::string event_of(const std::vector<std::string_view>& f, Event& e) {
  if (f.size() < 3) return "an event needs a time, a port and a kind";
  if (!number(f[0], e.time_us)) return "the time is not a number of microseconds";
  if (f[1] == "COM1") {
    e.port = 0;
  } else if (f[1] == "COM2") {
    e.port = 1;
  } else {
    return "the port is neither COM1 nor COM2";
  }
  const KindName* kind = nullptr;
  for (const KindName& k : kind_names)
    if (k.name == f[2]) kind = &k;
  if (kind == nullptr) return "no such event: " + std::string(f[2]);
  e.kind = kind->kind;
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

std::string header() {
  std::string text(format_name);
  text += ' ' + std::to_string(format_version) + '\n';
  text +=
      "# One event a line: TIME PORT EVENT [VALUE]. TIME in microseconds since the program\n"
      "# started; PORT COM1 or COM2. EVENT: settings BAUD DPS (data bits, parity N/O/E, stop\n"
      "# bits), mcr HH and ier HH (register written, hex), hook, release, tx HH (byte sent),\n"
      "# rx HH (byte received and handed to the program), lost N (events not recorded).\n";
  return text;
}

std::string format(const Event& e) {
  char text[80];
  const int head =
      std::snprintf(text, sizeof text, "%10lld COM%d %s", static_cast<long long>(e.time_us),
                    e.port + 1, std::string(name_of(e.kind)).c_str());
  std::string line(text, static_cast<size_t>(head));
  switch (e.kind) {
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

Parsed parse(std::string_view text) {
  Parsed out;
  bool header_seen = false;
  int line_number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> f = fields_of(line);
    if (f.empty() || f[0].starts_with('#')) continue;
    std::string error;
    if (!header_seen) {
      int version = 0;
      if (f.size() != 2 || f[0] != format_name || !number(f[1], version)) {
        error = "not a capture: the first line is not \"" + std::string(format_name) + " " +
                std::to_string(format_version) + "\"";
      } else if (version != format_version) {
        error = "format version " + std::string(f[1]) + " is not known (this program reads " +
                std::to_string(format_version) + ")";
      }
      header_seen = true;
    } else {
      Event e;
      error = event_of(f, e);
      if (error.empty()) out.events.push_back(e);
    }
    if (!error.empty()) {
      out.events.clear();
      out.error = "line " + std::to_string(line_number) + ": " + error;
      return out;
    }
  }
  if (!header_seen) out.error = "not a capture: it is empty";
  return out;
}

Parsed read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Parsed out;
    out.error = std::strerror(errno);
    return out;
  }
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) {
    Parsed out;
    out.error = "cannot be read";
    return out;
  }
  return parse(text);
}

std::vector<Event> events_for_port(const std::vector<Event>& events, int port) {
  bool has[2] = {false, false};
  for (const Event& e : events) has[e.port & 1] = true;
  const int own = port & 1;
  const int chosen = !has[own] && has[1 - own] ? 1 - own : own;
  std::vector<Event> out;
  for (const Event& e : events)
    if ((e.port & 1) == chosen) out.push_back(e);
  return out;
}

// --- Recorder ---

namespace {

size_t power_of_two_at_least(size_t n) {
  size_t p = 2;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

Recorder::Recorder(TimeSource now, size_t capacity, Say say)
    : now_(std::move(now)),
      say_(say ? std::move(say) : Say([](const std::string& line) { pc::say_on_stderr(line); })),
      mask_(power_of_two_at_least(capacity) - 1),
      slots_(std::make_unique<Slot[]>(mask_ + 1)) {
  for (size_t i = 0; i <= mask_; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
}

Recorder::~Recorder() {
  flush();
  std::lock_guard lock(flush_mutex_);
  if (file_ != nullptr && std::fclose(file_) != 0) fail(std::strerror(errno));
  file_ = nullptr;
}

bool Recorder::open(const std::string& path) {
  std::lock_guard lock(flush_mutex_);
  path_ = path;
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    fail(std::strerror(errno));
    return false;
  }
  write(header());
  if (file_ != nullptr && std::fflush(file_) != 0) fail(std::strerror(errno));
  return file_ != nullptr;
}

void Recorder::note(const std::string& text) {
  flush();
  std::lock_guard lock(flush_mutex_);
  write("# " + text + "\n");
}

void Recorder::record(uint8_t port, Kind kind, uint32_t value, const pc::LineSettings& settings) {
  // A time before the start would make a line no reader takes.
  const Event event{std::max<int64_t>(0, now_()), port, kind, value, settings};
  size_t position = enqueue_.load(std::memory_order_relaxed);
  Slot* slot = nullptr;
  for (;;) {
    slot = &slots_[position & mask_];
    const size_t sequence = slot->sequence.load(std::memory_order_acquire);
    const auto lag = static_cast<std::ptrdiff_t>(sequence - position);
    if (lag == 0) {
      if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
    } else if (lag < 0) {
      // Full: the writer is behind by a whole ring. Counted, and said in the file later.
      lost_[port & 1].fetch_add(1, std::memory_order_relaxed);
      return;
    } else {
      position = enqueue_.load(std::memory_order_relaxed);
    }
  }
  slot->event = event;
  slot->sequence.store(position + 1, std::memory_order_release);
}

void Recorder::flush() {
  std::lock_guard lock(flush_mutex_);
  std::string text;
  for (;;) {
    Slot& slot = slots_[dequeue_ & mask_];
    if (slot.sequence.load(std::memory_order_acquire) != dequeue_ + 1) break;
    const Event event = slot.event;
    slot.sequence.store(dequeue_ + mask_ + 1, std::memory_order_release);
    ++dequeue_;
    if (file_ == nullptr) continue;
    text += format(event);
    text += '\n';
    if (text.size() >= 1 << 16) {
      write(text);
      text.clear();
    }
  }
  for (uint8_t port = 0; port < 2; ++port) {
    const uint64_t lost = lost_[port].exchange(0, std::memory_order_relaxed);
    if (lost == 0) continue;
    lost_total_.fetch_add(lost, std::memory_order_relaxed);
    text += format(
        Event{std::max<int64_t>(0, now_()), port, Kind::lost, static_cast<uint32_t>(lost), {}});
    text += '\n';
  }
  write(text);
  if (file_ != nullptr && std::fflush(file_) != 0) fail(std::strerror(errno));
}

uint64_t Recorder::lost() const {
  return lost_total_.load(std::memory_order_relaxed) + lost_[0].load(std::memory_order_relaxed) +
         lost_[1].load(std::memory_order_relaxed);
}

void Recorder::write(const std::string& text) {
  if (file_ == nullptr || text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) fail(std::strerror(errno));
}

// The recording goes on into nothing; the program is not disturbed.
void Recorder::fail(const std::string& what) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (failed_) return;
  failed_ = true;
  say_("capture " + path_ + ": not written: " + what);
}

// --- CaptureLine ---

CaptureLine::CaptureLine(pc::SerialLine& inner, Recorder& recorder, uint8_t port)
    : inner_(inner), recorder_(recorder), port_(port) {}

void CaptureLine::set_line_settings(const pc::LineSettings& settings) {
  recorder_.record(port_, Kind::settings, 0, settings);
  inner_.set_line_settings(settings);
}

void CaptureLine::set_modem_control(uint8_t mcr) {
  recorder_.record(port_, Kind::modem_control, mcr);
  inner_.set_modem_control(mcr);
}

void CaptureLine::set_interrupt_enable(uint8_t ier) {
  recorder_.record(port_, Kind::interrupt_enable, ier);
  inner_.set_interrupt_enable(ier);
}

// Recorded before it goes out, so that the answer to it can never be recorded first.
void CaptureLine::transmit(uint8_t byte) {
  recorder_.record(port_, Kind::tx, byte);
  inner_.transmit(byte);
}

int CaptureLine::receive() {
  const int byte = inner_.receive();
  if (byte >= 0) recorder_.record(port_, Kind::rx, static_cast<uint32_t>(byte));
  return byte;
}

void CaptureLine::hook(pc::ReceiveHandler handler, void* context) {
  recorder_.record(port_, Kind::hook);
  // A second hook without a release: the inner line stops delivering while the handler
  // changes. Hooking discards what waits either way.
  if (hooked_) inner_.release();
  handler_ = handler;
  context_ = context;
  hooked_ = handler != nullptr;
  inner_.hook(handler != nullptr ? trampoline : nullptr, handler != nullptr ? this : nullptr);
}

void CaptureLine::release() {
  recorder_.record(port_, Kind::release);
  inner_.release();
  hooked_ = false;
}

// The serial interrupt, with the interrupt lock held: the byte is recorded, then the program's
// handler takes it.
void CaptureLine::trampoline(void* self, uint8_t byte) {
  auto& line = *static_cast<CaptureLine*>(self);
  line.recorder_.record(line.port_, Kind::rx, byte);
  line.handler_(line.context_, byte);
}

}  // namespace capture
