#include "touchattach/events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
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

// A position in controller units (not yet rounded) on the device's axis: the controller's
// range spread over the axis end to end, rounded, and held to the axis. On the controller's own
// units the scale is exactly 1.
int32_t on_axis(double units, int32_t range, const Axis& axis) {
  if (!(units == units)) return 0;  // NaN
  const double scale = range > 1 ? static_cast<double>(axis.maximum) / (range - 1) : 1.0;
  const double held = std::clamp(std::round(units * scale), 0.0, static_cast<double>(axis.maximum));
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

std::optional<Axis> axis_for(int32_t range, double mm) {
  const Axis own{range - 1, 0};
  if (mm == 0) return own;
  if (!(mm > 0) || !std::isfinite(mm)) return std::nullopt;
  constexpr double held = std::numeric_limits<int32_t>::max();
  // libinput's span (the last unit less the first) and evdev's (the number of units), each over
  // the resolution, within 0.5 % of the side.
  const auto gives = [mm](double maximum, double resolution) {
    return std::abs(maximum / resolution - mm) <= 0.005 * mm &&
           std::abs((maximum + 1) / resolution - mm) <= 0.005 * mm;
  };
  if (const double whole = std::round(range / mm);
      whole >= 1 && whole <= held && gives(own.maximum, whole))
    return Axis{own.maximum, static_cast<int32_t>(whole)};
  // Rounding the side's units to a whole number moves the first span by half a unit at most
  // and the second by one and a half: within 0.5 % once the axis has 300 units. At least one
  // unit a millimetre, and no fewer units than the controller has.
  const double resolution = std::max({1.0, std::ceil(range / mm), std::ceil(300 / mm)});
  const double maximum = std::round(mm * resolution);
  if (resolution > held || maximum > held || !gives(maximum, resolution)) return std::nullopt;
  return Axis{static_cast<int32_t>(maximum), static_cast<int32_t>(resolution)};
}

pc::InputDescription touch_screen_description(Attach& a) {
  const Options& options = a.options;
  const auto axis = [&a](int32_t range, double mm, const char* side) {
    if (const std::optional<Axis> axis = axis_for(range, mm)) return *axis;
    char line[200];
    std::snprintf(line, sizeof line,
                  "the panel's %s of %g mm cannot be given to the desktop: no axis of whole units "
                  "a millimetre that an input device holds spans it; the device gives no %s",
                  side, mm, side);
    a.pc.console.report(line);
    return Axis{range - 1, 0};
  };
  a.axes.x = axis(a.ranges.x_range, options.panel_width_mm, "width");
  a.axes.y = axis(a.ranges.y_range, options.panel_height_mm, "height");
  const Axis& x = a.axes.x;
  const Axis& y = a.axes.y;
  if (x.maximum != a.ranges.x_range - 1 || y.maximum != a.ranges.y_range - 1) {
    char line[240];
    std::snprintf(line, sizeof line,
                  "the touch screen's axes: X 0 to %d at %d units a mm, Y 0 to %d at %d, the "
                  "controller's %d x %d spread over them, so that the desktop reads %g x %g mm",
                  x.maximum, x.resolution, y.maximum, y.resolution, a.ranges.x_range,
                  a.ranges.y_range, options.panel_width_mm, options.panel_height_mm);
    a.pc.console.report(line);
  }

  pc::InputDescription d;
  d.name = options.name;
  d.bus = pc::bus_rs232;
  d.properties = {pc::input_prop_direct};
  d.codes = {{pc::ev_key, pc::btn_touch}};
  d.axes = {
      {pc::abs_x, 0, x.maximum, 0, 0, x.resolution},
      {pc::abs_y, 0, y.maximum, 0, 0, y.resolution},
      {pc::abs_mt_slot, 0, 0, 0, 0, 0},
      {pc::abs_mt_position_x, 0, x.maximum, 0, 0, x.resolution},
      {pc::abs_mt_position_y, 0, y.maximum, 0, 0, y.resolution},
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
    x = on_axis(raw_x, a.ranges.x_range, a.axes.x);
    y = on_axis(raw_y, a.ranges.y_range, a.axes.y);
    return;
  }
  const panel::Point p = panel::apply(a.calibration.matrix, {raw_x / xr, raw_y / yr});
  x = on_axis(p.x * xr, a.ranges.x_range, a.axes.x);
  y = on_axis(p.y * yr, a.ranges.y_range, a.axes.y);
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
