#include "host/window/touch_panel.h"

#include <algorithm>
#include <utility>

#include "host/serial/builtin_port.h"

namespace host {

namespace {

// A pixel (kept on the screen) in the controller's units.
uint16_t raw_of(int pixel, int size, uint16_t range) {
  if (size <= 0) return 0;
  const int on_screen = std::clamp(pixel, 0, size - 1);
  return static_cast<uint16_t>(static_cast<long>(on_screen) * range / size);
}

}  // namespace

TouchPanel::TouchPanel(WithController with_controller)
    : with_controller_(std::move(with_controller)) {
  with_controller_([this](devices::TouchController& c) { settings_ = c.settings(); });
}

std::unique_ptr<TouchPanel> TouchPanel::on(BuiltinPort& port) {
  bool is_controller = false;
  port.with_device([&](devices::Device& d) {
    is_controller = dynamic_cast<devices::TouchController*>(&d) != nullptr;
  });
  if (!is_controller) return nullptr;
  return std::make_unique<TouchPanel>(
      [&port](const std::function<void(devices::TouchController&)>& fn) {
        port.with_device(
            [&](devices::Device& d) { fn(static_cast<devices::TouchController&>(d)); });
      });
}

void TouchPanel::pointer(const PointerEvent& e, int width, int height, Clock::time_point now) {
  using Kind = PointerEvent::Kind;
  using Button = PointerEvent::Button;
  const uint16_t x = raw_of(e.x, width, settings_.x_range);
  const uint16_t y = raw_of(e.y, height, settings_.y_range);
  if (e.kind == Kind::move || e.kind == Kind::release) {
    if (finger_ && (x != finger_x_ || y != finger_y_)) {
      finger_x_ = x;
      finger_y_ = y;
      moved_at_ = now;
      with_controller_([&](devices::TouchController& c) { c.touch_move(x, y); });
    }
    if (pen_) {
      owed_x_ += e.x - pen_x_;
      owed_y_ += e.y - pen_y_;
      pen_x_ = e.x;
      pen_y_ = e.y;
    }
  }
  switch (e.kind) {
    case Kind::press:
      if (e.button == Button::left && !finger_) {
        finger_ = true;
        finger_x_ = x;
        finger_y_ = y;
        moved_at_ = now;
        with_controller_([&](devices::TouchController& c) { c.touch_down(x, y); });
      } else if (e.button == Button::right && !pen_) {
        pen_ = true;
        pen_x_ = e.x;
        pen_y_ = e.y;
      } else if (e.button == Button::middle) {
        with_controller_([](devices::TouchController& c) { c.clear(); });
      }
      break;
    case Kind::release:
      if (e.button == Button::left && finger_) {
        // A move less than a report interval ago may not have been reported yet: a sample
        // report from there goes first (touching down again reports at once), so that the
        // last stretch of a quick drag is drawn too.
        finger_ = false;
        const bool unreported = now - moved_at_ < settings_.report_interval;
        with_controller_([&](devices::TouchController& c) {
          if (unreported) c.touch_down(x, y);
          c.touch_up();
        });
      } else if (e.button == Button::right && pen_) {
        pen_ = false;
        send_relative(now, true);
      }
      break;
    case Kind::move:
    case Kind::none:
      send_relative(now, false);
      break;
  }
}

// One report per report interval, or all that is owed (at the button's release).
void TouchPanel::send_relative(Clock::time_point now, bool all) {
  while (owed_x_ != 0 || owed_y_ != 0) {
    if (!all && now < next_relative_) return;
    const int dx = std::clamp(owed_x_, -128, 127);
    const int dy = std::clamp(owed_y_, -128, 127);
    owed_x_ -= dx;
    owed_y_ -= dy;
    with_controller_([&](devices::TouchController& c) { c.relative_move(dx, dy); });
    next_relative_ = now + settings_.report_interval;
  }
}

}  // namespace host
