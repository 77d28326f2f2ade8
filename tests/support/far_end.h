#pragma once
// Far ends of pseudo-terminals for the host programs' ports: a touch controller model run in
// this process (FarEnd), which a test can make touch the panel, or unplug; and any device model
// of tools/pty_device run as a process of its own (PtyDevice). The slave is the port to name.

#include <sys/types.h>

#include <functional>
#include <string>

#include "devices/touch_controller.h"
#include "host/serial/pty_far_end.h"

namespace host_harness {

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

// tools/pty_device running one device model ("controller", "silent", ...) on a new
// pseudo-terminal, ended with SIGTERM.
class PtyDevice {
 public:
  PtyDevice(const std::string& pty_device, const std::string& model);
  ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  // The path to name as a port; empty when the tool did not start.
  const std::string& slave() const { return slave_; }

 private:
  pid_t pid_ = -1;
  std::string slave_;
};

}  // namespace host_harness
