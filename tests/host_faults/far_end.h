#pragma once
// A touch controller model on the far end of a new pseudo-terminal, run in this process so
// that a test can make it touch the panel, write bytes of its own, or be unplugged (the master
// closed at once, as when a USB adapter is pulled out). The slave is the port to name.
//
// The same far end as tools/pty_device's (host::PtyFarEnd).

#include <functional>
#include <string>

#include "devices/touch_controller.h"
#include "platform/host/pty_far_end.h"

namespace host_faults {

class FarEnd {
 public:
  explicit FarEnd(devices::TouchController::Settings settings = {})
      : controller_(settings), far_end_(controller_) {}

  // The path to name as a port; empty when no pseudo-terminal could be made.
  const std::string& slave() const { return far_end_.slave(); }
  int master() const { return far_end_.master(); }

  // Runs fn with the model, under the wire's lock.
  void with_controller(const std::function<void(devices::TouchController&)>& fn) {
    far_end_.with_device([&](devices::Device&) { fn(controller_); });
  }
  std::string commands() {
    std::string got;
    with_controller([&](devices::TouchController& c) { got = c.commands_received(); });
    return got;
  }

  // The adapter pulled out: the model stops and the master is closed, so the slave's holder
  // sees a hang-up.
  void unplug() { far_end_.unplug(); }

 private:
  devices::TouchController controller_;
  host::PtyFarEnd far_end_;
};

}  // namespace host_faults
