#include "touchattach/events.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "controller/touch_source.h"

namespace touchattach {

namespace {

using pc::InputEvent;

// Tracking ids go round within the axis's range.
constexpr int32_t tracking_id_max = 65535;

void send(Outputs& outputs, const std::vector<InputEvent>& frame, int64_t now_us) {
  for (auto& sink : outputs.sinks) sink->send(frame, now_us);
}

int32_t clamp_to(double v, int32_t range) {
  if (!(v == v)) return 0;  // NaN
  const double held = std::clamp(std::round(v), 0.0, static_cast<double>(range - 1));
  return static_cast<int32_t>(held);
}

// The position's events: only an axis whose value changed is sent.
void add_position(Attach& a, std::vector<InputEvent>& frame, int32_t x, int32_t y, bool touch_key) {
  TouchState& t = a.touch;
  const bool x_moved = x != t.x;
  const bool y_moved = y != t.y;
  if (x_moved) frame.push_back({pc::ev_abs, pc::abs_mt_position_x, x});
  if (y_moved) frame.push_back({pc::ev_abs, pc::abs_mt_position_y, y});
  if (touch_key) frame.push_back({pc::ev_key, pc::btn_touch, 1});
  if (x_moved) frame.push_back({pc::ev_abs, pc::abs_x, x});
  if (y_moved) frame.push_back({pc::ev_abs, pc::abs_y, y});
  t.x = x;
  t.y = y;
}

void touch_down(Attach& a, int32_t x, int32_t y, int64_t now_us) {
  TouchState& t = a.touch;
  std::vector<InputEvent> frame;
  t.tracking_id = t.next_tracking_id;
  t.next_tracking_id = t.next_tracking_id == tracking_id_max ? 0 : t.next_tracking_id + 1;
  frame.push_back({pc::ev_abs, pc::abs_mt_tracking_id, t.tracking_id});
  add_position(a, frame, x, y, true);
  frame.push_back({pc::ev_syn, pc::syn_report, 0});
  t.down = true;
  send(a.touch_screen, frame, now_us);
}

void touch_move(Attach& a, int32_t x, int32_t y, int64_t now_us) {
  std::vector<InputEvent> frame;
  add_position(a, frame, x, y, false);
  if (frame.empty()) return;  // it did not move: the kernel would send nothing either
  frame.push_back({pc::ev_syn, pc::syn_report, 0});
  send(a.touch_screen, frame, now_us);
}

void touch_up(Attach& a, int64_t now_us) {
  TouchState& t = a.touch;
  if (!t.down) return;
  t.down = false;
  t.tracking_id = -1;
  const std::vector<InputEvent> frame = {{pc::ev_abs, pc::abs_mt_tracking_id, -1},
                                         {pc::ev_key, pc::btn_touch, 0},
                                         {pc::ev_syn, pc::syn_report, 0}};
  send(a.touch_screen, frame, now_us);
}

void relative_move(Attach& a, int dx, int dy, int64_t now_us) {
  std::vector<InputEvent> frame;
  if (dx != 0) frame.push_back({pc::ev_rel, pc::rel_x, dx});
  if (dy != 0) frame.push_back({pc::ev_rel, pc::rel_y, dy});
  if (frame.empty()) return;
  frame.push_back({pc::ev_syn, pc::syn_report, 0});
  send(a.pointer, frame, now_us);
}

}  // namespace

int32_t resolution(int32_t range, double mm) {
  if (!(mm > 0)) return 0;
  return std::max<int32_t>(1, static_cast<int32_t>(std::lround(range / mm)));
}

pc::InputDescription touch_screen_description(const Options& options, const Ranges& ranges) {
  pc::InputDescription d;
  d.name = options.name;
  d.bus = pc::bus_rs232;
  d.properties = {pc::input_prop_direct};
  d.codes = {{pc::ev_key, pc::btn_touch}};
  const int32_t x_res = resolution(ranges.x_range, options.panel_width_mm);
  const int32_t y_res = resolution(ranges.y_range, options.panel_height_mm);
  d.axes = {
      {pc::abs_x, 0, ranges.x_range - 1, 0, 0, x_res},
      {pc::abs_y, 0, ranges.y_range - 1, 0, 0, y_res},
      {pc::abs_mt_slot, 0, 0, 0, 0, 0},
      {pc::abs_mt_position_x, 0, ranges.x_range - 1, 0, 0, x_res},
      {pc::abs_mt_position_y, 0, ranges.y_range - 1, 0, 0, y_res},
      {pc::abs_mt_tracking_id, 0, tracking_id_max, 0, 0, 0},
  };
  return d;
}

pc::InputDescription pointer_description(const Options& options) {
  pc::InputDescription d;
  d.name = options.name + " pointer";
  d.bus = pc::bus_rs232;
  d.properties = {pc::input_prop_pointer};
  // A pointer is a mouse to udev and libinput only with a button; the relative report's
  // button bit is its marker, so no button event is ever sent.
  d.codes = {{pc::ev_key, pc::btn_left}, {pc::ev_rel, pc::rel_x}, {pc::ev_rel, pc::rel_y}};
  return d;
}

void map_position(const Attach& a, int32_t raw_x, int32_t raw_y, int32_t& x, int32_t& y) {
  const double xr = a.ranges.x_range;
  const double yr = a.ranges.y_range;
  if (!a.calibration.given) {
    x = clamp_to(raw_x, a.ranges.x_range);
    y = clamp_to(raw_y, a.ranges.y_range);
    return;
  }
  const panel::Point p = panel::apply(a.calibration.matrix, {raw_x / xr, raw_y / yr});
  x = clamp_to(p.x * xr, a.ranges.x_range);
  y = clamp_to(p.y * yr, a.ranges.y_range);
}

void touch_event(Attach& a, const controller::TouchEvent& event) {
  int32_t x = 0;
  int32_t y = 0;
  switch (event.kind) {
    case controller::TouchKind::down:
      map_position(a, event.x, event.y, x, y);
      touch_down(a, x, y, event.time_us);
      return;
    case controller::TouchKind::move:
      if (!a.touch.down) return;
      map_position(a, event.x, event.y, x, y);
      touch_move(a, x, y, event.time_us);
      return;
    case controller::TouchKind::up:
      touch_up(a, event.time_us);
      return;
    case controller::TouchKind::relative:
      relative_move(a, event.x, event.y, event.time_us);
      return;
    case controller::TouchKind::lost:
    case controller::TouchKind::back:
      return;
  }
}

int64_t silence_deadline_us(const Attach& a, const controller::TouchSource& source) {
  if (!source.touch_under_way()) return -1;
  return source.last_sample_us() + int64_t{a.options.release_after_ms} * 1000;
}

void release_if_silent(Attach& a, controller::TouchSource& source, int64_t now_us) {
  const int64_t deadline = silence_deadline_us(a, source);
  if (deadline < 0 || now_us <= deadline) return;
  source.forget_touches();
  touch_up(a, now_us);
}

void end_touch(Attach& a, controller::TouchSource& source, int64_t now_us) {
  source.forget_touches();
  touch_up(a, now_us);
}

}  // namespace touchattach
