// Inside the virtual machine: the touch controller model on a new pseudo-terminal, whose slave
// it prints; on the first SIGUSR1 it plays one stroke, on the second one relative move, on the
// third two more, on the fourth a touch held for 10 s. Ends on SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "devices/touch_controller.h"
#include "host/serial/pty_far_end.h"

namespace {

using namespace std::chrono_literals;

// The controller, with the wire's time at hand for a cue given from outside.
class ScriptedController : public devices::TouchController {
 public:
  devices::Micros now() const { return wire_->now(); }
};

}  // namespace

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signal_fd < 0) return 1;

  ScriptedController controller;
  host::PtyFarEnd far_end(controller);
  if (far_end.slave().empty()) return 1;
  std::printf("%s\n", far_end.slave().c_str());
  std::fflush(stdout);

  int cue = 0;
  for (;;) {
    pollfd p{signal_fd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    signalfd_siginfo info{};
    if (read(signal_fd, &info, sizeof info) != sizeof info) continue;
    if (info.ssi_signo != SIGUSR1) break;
    const int this_cue = cue++;
    far_end.with_device([this_cue](devices::Device& device) {
      auto& c = static_cast<ScriptedController&>(device);
      if (this_cue == 0) {
        c.stroke_at(c.now() + 50ms, {{100, 100}, {200, 100}, {300, 150}, {300, 150}, {400, 300}});
        return;
      }
      if (this_cue == 1) {
        c.relative_at(c.now() + 50ms, 5, -3);
        return;
      }
      if (this_cue == 2) {
        c.relative_at(c.now() + 50ms, -1, 0).relative_at(c.now() + 100ms, 0, 127);
        return;
      }
      std::vector<devices::TouchController::Point> held;
      for (uint16_t i = 0; i < 1000; ++i) held.push_back({static_cast<uint16_t>(500 + i % 7), 500});
      c.stroke_at(c.now() + 50ms, held);
    });
  }
  far_end.unplug();
  return 0;
}
