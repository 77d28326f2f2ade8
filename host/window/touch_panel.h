#pragma once
// The window's mouse as the finger on the panel of a built-in virtual touch controller.
//
// The left button is the finger: pressing it touches down at the pixel under the pointer, a
// drag moves the finger (the controller sends its sample reports at its own report rate, at
// the latest position), releasing it sends the release report, after a sample report from
// the last position if the controller may not have sent one from there yet. The right button drags
// relative moves: what the pointer moves, in adapter pixels, goes out as relative reports at
// most one per report interval, each kept to -128..127 and the rest carried into the next, so
// that nothing is lost; what is left when the button comes up goes out at once. The middle
// button sends the clear command.
//
// A pixel maps through the controller's range: raw = pixel * range / screen size, so that the
// program, which maps back with screen size / range, draws under the pointer.

#include <chrono>
#include <functional>
#include <memory>

#include "devices/touch_controller.h"
#include "host/window/pointer_event.h"

namespace host {

class BuiltinPort;

class TouchPanel {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs a function on the controller with the wire's lock held.
  using WithController = std::function<void(const std::function<void(devices::TouchController&)>&)>;

  explicit TouchPanel(WithController with_controller);
  // The panel of the port's device; nullptr when that is no touch controller.
  static std::unique_ptr<TouchPanel> on(BuiltinPort& port);

  // One pointer event on a screen of width x height adapter pixels.
  void pointer(const PointerEvent& event, int width, int height, Clock::time_point now);

 private:
  void send_relative(Clock::time_point now, bool all);

  const WithController with_controller_;
  devices::TouchController::Settings settings_;
  bool finger_ = false;    // the left button is down
  uint16_t finger_x_ = 0;  // where the finger is, in controller units
  uint16_t finger_y_ = 0;
  Clock::time_point moved_at_{};  // when it came there
  bool pen_ = false;              // the right button is down
  int pen_x_ = 0;                 // where the pointer was at the last move of the pen
  int pen_y_ = 0;
  int owed_x_ = 0;  // moved and not yet sent
  int owed_y_ = 0;
  Clock::time_point next_relative_{};
};

}  // namespace host
