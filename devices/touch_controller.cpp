#include "devices/touch_controller.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

namespace devices {

namespace {

// The controller takes commands at 9600 baud, 8 data bits, no parity, 1 stop bit.
bool is_command_line(const pc::LineSettings& s) {
  return s.baud == 9600 && s.data_bits == 8 && s.parity == pc::Parity::none && s.stop_bits == 1;
}

// Its 1200-baud phase: 1200 baud, 7 data bits, no parity, 1 stop bit.
bool is_ready_line(const pc::LineSettings& s) {
  return s.baud == 1200 && s.data_bits == 7 && s.parity == pc::Parity::none && s.stop_bits == 1;
}

// A small deterministic generator (xorshift32), so that a seed gives the same noise anywhere.
uint32_t next_random(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// A byte that starts no message and is not the ready byte: 00h to 4Fh or 80h to BFh.
uint8_t garbage_byte(uint32_t& state) {
  for (;;) {
    const uint32_t r = next_random(state) % 144;  // 80 values below 50h, 64 from 80h
    const auto byte = static_cast<uint8_t>(r < 80 ? r : 0x80 + (r - 80));
    if (byte != TouchController::ready_byte) return byte;
  }
}

// splitmix64: the noise's generator, the same everywhere for a seed.
uint64_t next_noise(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A standard normal deviate (Box-Muller), from two draws.
double gaussian(uint64_t& state) {
  const double u1 = (static_cast<double>(next_noise(state) >> 11) + 1) / 9007199254740993.0;
  const double u2 = static_cast<double>(next_noise(state) >> 11) / 9007199254740992.0;
  return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

std::optional<double> decimal(std::string_view text) {
  double value = 0;
  if (text.empty() || text.front() == '+') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// "AxB" as two decimals.
bool pair_of(std::string_view text, double& a, double& b) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  const auto first = decimal(text.substr(0, x)), second = decimal(text.substr(x + 1));
  if (!first || !second) return false;
  a = *first;
  b = *second;
  return true;
}

}  // namespace

bool parse_distortion(std::string_view text, Distortion& distortion, std::string& why) {
  Distortion d;
  std::vector<std::string_view> seen;
  // Items between commas; "swap," ends in an empty one.
  for (bool more = !text.empty(); more;) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    more = comma != std::string_view::npos;
    text = more ? text.substr(comma + 1) : std::string_view{};
    const size_t equals = item.find('=');
    const std::string_view key = item.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
    const bool has_value = equals != std::string_view::npos;
    const std::string quoted = "\"" + std::string(item) + "\"";
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      why = "\"" + std::string(key) + "\" is given twice";
      return false;
    }
    seen.push_back(key);
    if (key == "swap" || key == "invert-x" || key == "invert-y") {
      if (has_value) {
        why = quoted + " takes no value";
        return false;
      }
      (key == "swap" ? d.swap : key == "invert-x" ? d.invert_x : d.invert_y) = true;
    } else if (key == "rotate") {
      const auto v = decimal(value);
      if (!v || std::fabs(*v) > 360) {
        why = quoted + " wants degrees from -360 to 360, e.g. rotate=3";
        return false;
      }
      d.rotate_deg = *v;
    } else if (key == "scale") {
      if (!pair_of(value, d.scale_x, d.scale_y) || d.scale_x == 0 || d.scale_y == 0 ||
          std::fabs(d.scale_x) > 100 || std::fabs(d.scale_y) > 100) {
        why = quoted + " wants SXxSY, neither 0, e.g. scale=0.95x1.02";
        return false;
      }
    } else if (key == "offset") {
      if (!pair_of(value, d.offset_x, d.offset_y) || std::fabs(d.offset_x) > 65535 ||
          std::fabs(d.offset_y) > 65535) {
        why = quoted + " wants DXxDY in controller units, e.g. offset=20x-15";
        return false;
      }
    } else if (key == "noise") {
      const auto v = decimal(value);
      if (!v || *v < 0 || *v > 4096) {
        why = quoted + " wants a standard deviation in controller units, e.g. noise=2";
        return false;
      }
      d.noise_sigma = *v;
    } else if (key == "seed") {
      uint32_t seed = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seed);
      if (value.empty() || ec != std::errc{} || end != value.data() + value.size()) {
        why = quoted + " wants a whole number, e.g. seed=7";
        return false;
      }
      d.seed = seed;
    } else {
      why = quoted +
            " is none of rotate=, scale=, offset=, swap, invert-x, invert-y, "
            "noise=, seed=";
      return false;
    }
  }
  distortion = d;
  return true;
}

TouchController::Position TouchController::distorted(const Distortion& d, Position p,
                                                     uint16_t x_range, uint16_t y_range) {
  const double xr = x_range, yr = y_range;
  if (d.swap) p = {p.y / yr * xr, p.x / xr * yr};
  if (d.invert_x) p.x = xr - p.x;
  if (d.invert_y) p.y = yr - p.y;
  // About the centre, in controller units.
  double x = p.x - xr / 2, y = p.y - yr / 2;
  if (d.rotate_deg != 0) {
    const double r = d.rotate_deg * std::numbers::pi / 180;
    const double c = std::cos(r), s = std::sin(r);
    const double turned_x = c * x - s * y, turned_y = s * x + c * y;
    x = turned_x;
    y = turned_y;
  }
  return {x * d.scale_x + xr / 2 + d.offset_x, y * d.scale_y + yr / 2 + d.offset_y};
}

TouchController::TouchController() : TouchController(Settings{}) {}

TouchController::TouchController(Settings settings)
    : settings_(settings), noise_state_(settings.distortion.seed) {}

std::vector<uint8_t> TouchController::finger_report(uint8_t status, Position finger) {
  const Distortion& d = settings_.distortion;
  Position p = distorted(d, finger, settings_.x_range, settings_.y_range);
  if (d.noise_sigma > 0) {
    p.x += d.noise_sigma * gaussian(noise_state_);
    p.y += d.noise_sigma * gaussian(noise_state_);
  }
  // The report's fields hold 12 bits; the controller reports nothing beyond its range.
  auto reported = [](double v, uint16_t range) {
    const double top = std::min<double>(range, 4095);
    return static_cast<uint16_t>(std::clamp(std::round(v), 0.0, top));
  };
  return absolute_report(status, reported(p.x, settings_.x_range),
                         reported(p.y, settings_.y_range));
}

void TouchController::connect(Wire& wire) {
  Device::connect(wire);
  after_command_line_ = wire.line_settings().baud == 9600;
  at_ready_speed_ = false;
  ready_phase_ = wire.dtr() && wire.rts() && at_ready_line(wire.line_settings());
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [when, fn] : pending) wire.call_at(when, std::move(fn));
}

void TouchController::line_settings_changed(const pc::LineSettings& settings) {
  if (wire_ == nullptr) return;
  if (settings.baud == 1200) {
    at_ready_speed_ = at_ready_speed_ || after_command_line_;
    after_command_line_ = false;
  } else {
    at_ready_speed_ = false;
    if (settings.baud == 9600) after_command_line_ = true;
  }
  check_ready_phase(wire_->dtr() && wire_->rts() && at_ready_line(settings));
}

void TouchController::modem_lines_changed(bool dtr, bool rts) {
  if (wire_ == nullptr) return;
  check_ready_phase(dtr && rts && at_ready_line(wire_->line_settings()));
}

// A pseudo-terminal reads 1200 7N1 as 1200 8N1 and has no modem lines (they count as on): the
// bench's 1200-baud phase shows there as 1200 baud following 9600, and its 09h then comes
// ready_delay after the switch, in the ring before the bench looks for it.
bool TouchController::at_ready_line(const pc::LineSettings& settings) const {
  if (wire_ == nullptr) return false;
  if (wire_->carries_character_format()) return is_ready_line(settings);
  return settings.baud == 1200 && at_ready_speed_;
}

bool TouchController::in_ready_phase() const {
  return wire_ != nullptr && wire_->dtr() && wire_->rts() && at_ready_line(wire_->line_settings());
}

// DTR and RTS both on at 1200 7N1, after not both on: 09h follows after ready_delay, unless
// the PC has left the phase again by then.
void TouchController::check_ready_phase(bool ready) {
  const bool entered = ready && !ready_phase_;
  ready_phase_ = ready;
  if (!entered || settings_.silent || cut_off_) return;
  at(wire_->now() + settings_.ready_delay, [this] {
    if (in_ready_phase()) send_now({ready_byte});
  });
}

void TouchController::received(uint8_t byte) {
  if (wire_ == nullptr || cut_off_ || !is_command_line(wire_->line_settings())) return;
  commands_.push_back(static_cast<char>(byte));
  if (settings_.silent) return;
  switch (byte) {
    case 'R':
      reply(settings_.x_range, settings_.y_range);
      break;
    case 'V':
      if (settings_.answers_version) reply(settings_.version, 0);
      break;
    case 'C':
      if (settings_.answers_c) reply(0, 0);
      break;
    default:  // "I", "Q", "S", "A" and anything else: no answer
      break;
  }
}

void TouchController::reply(uint16_t x, uint16_t y) {
  at(wire_->now() + settings_.reply_delay,
     [this, x, y] { send_now(absolute_report(reply_status, x, y)); });
}

void TouchController::at(Micros when, std::function<void()> fn) {
  if (wire_ == nullptr) {
    pending_.emplace_back(when, std::move(fn));
  } else {
    wire_->call_at(when, std::move(fn));
  }
}

void TouchController::send_now(const std::vector<uint8_t>& bytes) {
  if (wire_ == nullptr || cut_off_) return;
  for (uint8_t b : bytes) wire_->send(b);
}

// Absolute report: C0h | status, then X bits 11-7, X bits 6-0, Y bits 11-7, Y bits 6-0.
std::vector<uint8_t> TouchController::absolute_report(uint8_t status, uint16_t x, uint16_t y) {
  return {static_cast<uint8_t>(0xC0 | status), static_cast<uint8_t>((x >> 7) & 0x1F),
          static_cast<uint8_t>(x & 0x7F), static_cast<uint8_t>((y >> 7) & 0x1F),
          static_cast<uint8_t>(y & 0x7F)};
}

// Relative report, laid out as a Microsoft mouse packet: byte 1 has bit 6 (sync) and bit 5
// (left button, the marker), bit 4 the right button, bits 3-2 the Y movement's bits 7-6 and
// bits 1-0 the X movement's; bytes 2 and 3 carry bits 5-0 of X and Y.
std::vector<uint8_t> TouchController::relative_report(int dx, int dy, bool right) {
  const auto x = static_cast<uint8_t>(dx);
  const auto y = static_cast<uint8_t>(dy);
  return {static_cast<uint8_t>(0x60 | (right ? 0x10 : 0) | ((y >> 6) & 3) << 2 | ((x >> 6) & 3)),
          static_cast<uint8_t>(x & 0x3F), static_cast<uint8_t>(y & 0x3F)};
}

// Clear command: 50h (a mouse packet with only the right button), two data bytes with bit 6
// clear.
std::vector<uint8_t> TouchController::clear_command() {
  return {0x50, 0x00, 0x00};
}

TouchController& TouchController::touch_at(Micros when, uint8_t status, uint16_t x, uint16_t y) {
  at(when, [this, status, x, y] { send_now(absolute_report(0xC0 | status, x, y)); });
  return *this;
}

TouchController& TouchController::stroke_at(Micros when, const std::vector<Point>& points) {
  return stroke_at(when, points, settings_.report_interval);
}

TouchController& TouchController::stroke_at(Micros when, const std::vector<Point>& points,
                                            Micros interval) {
  if (points.empty()) return *this;
  Micros t = when;
  for (const Point& p : points) {
    touch_at(t, settings_.sample_status, p.x, p.y);
    t += interval;
  }
  return touch_at(t, release_status, points.back().x, points.back().y);
}

TouchController& TouchController::finger_at(Micros when, const std::vector<Position>& path) {
  return finger_at(when, path, settings_.report_interval);
}

TouchController& TouchController::finger_at(Micros when, const std::vector<Position>& path,
                                            Micros interval) {
  if (path.empty()) return *this;
  Micros t = when;
  for (const Position& p : path) {
    at(t, [this, p] { send_now(finger_report(settings_.sample_status, p)); });
    t += interval;
  }
  at(t, [this, p = path.back()] { send_now(finger_report(release_status, p)); });
  return *this;
}

TouchController& TouchController::relative_at(Micros when, int dx, int dy, bool right) {
  at(when, [this, dx, dy, right] { send_now(relative_report(dx, dy, right)); });
  return *this;
}

TouchController& TouchController::clear_at(Micros when) {
  at(when, [this] { send_now(clear_command()); });
  return *this;
}

TouchController& TouchController::bytes_at(Micros when, std::vector<uint8_t> bytes) {
  at(when, [this, bytes = std::move(bytes)] { send_now(bytes); });
  return *this;
}

TouchController& TouchController::noise(Micros from, Micros until, Micros every, uint32_t seed) {
  if (every <= Micros{0} || from >= until) return *this;
  // One event per byte, each scheduling the next, so the queue holds one at a time.
  struct Chain {
    TouchController* self;
    Micros next, until, every;
    uint32_t state;
    void operator()() {
      self->send_now({garbage_byte(state)});
      next += every;
      if (next < until) self->at(next, *this);
    }
  };
  at(from, Chain{this, from, until, every, seed == 0 ? 1u : seed});
  return *this;
}

TouchController& TouchController::cut_off_at(Micros when) {
  at(when, [this] {
    cut_off_ = true;
    touching_ = false;
  });
  return *this;
}

void TouchController::touch_down(uint16_t x, uint16_t y) {
  if (wire_ == nullptr) return;
  touching_ = true;
  finger_ = {x, y};
  const uint64_t touch = ++touch_generation_;
  send_now(finger_report(settings_.sample_status, {double(x), double(y)}));
  at(wire_->now() + settings_.report_interval, [this, touch] { report_while_touching(touch); });
}

void TouchController::report_while_touching(uint64_t touch) {
  if (!touching_ || touch != touch_generation_ || cut_off_) return;
  send_now(finger_report(settings_.sample_status, {double(finger_.x), double(finger_.y)}));
  at(wire_->now() + settings_.report_interval, [this, touch] { report_while_touching(touch); });
}

void TouchController::touch_move(uint16_t x, uint16_t y) {
  if (touching_) finger_ = {x, y};
}

void TouchController::touch_up() {
  if (!touching_) return;
  touching_ = false;
  ++touch_generation_;
  send_now(finger_report(release_status, {double(finger_.x), double(finger_.y)}));
}

void TouchController::relative_move(int dx, int dy) {
  send_now(relative_report(dx, dy));
}

void TouchController::clear() {
  send_now(clear_command());
}

}  // namespace devices
