// CPU time of a connected, idle touchtest: the whole program on a private X server, COM1 the
// built-in controller, nothing touched and no key pressed. Once the status line shows the
// controller, the process's CPU time (user + system, from /proc) is taken over ten seconds
// and printed as a percentage of one core.

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/x_server.h"

int main() {
  using namespace std::chrono_literals;
  if (host_harness::find_program("xdotool").empty()) {
    std::printf("touchtest_idle: skipped, xdotool is not installed\n");
    return 0;
  }
  host_harness::XServer server;
  if (server.display().empty()) {
    std::printf("touchtest_idle: skipped, Xvfb is not installed or did not start\n");
    return 0;
  }
  host_harness::Program touchtest(TOUCHTEST, server.display(), {"PC_COM1=controller", "PC_COM2="});
  if (!touchtest.find_window() ||
      touchtest.wait_for_text(2, 2, "COM 1  Controller OK") != "COM 1  Controller OK") {
    std::printf("touchtest_idle: touchtest did not connect to the built-in controller\n");
    return 1;
  }
  // The screenshot above is saved; then nothing happens.
  std::this_thread::sleep_for(1s);
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = host_harness::cpu_seconds_of(touchtest.pid());
  std::this_thread::sleep_for(10s);
  const double cpu = host_harness::cpu_seconds_of(touchtest.pid()) - cpu_start;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  touchtest.key("Escape");
  const int status = touchtest.wait_exit();
  std::printf("touchtest_idle: %.2f%% of one core (%.3f s CPU in %.1f s), exit status %d\n",
              100.0 * cpu / wall, cpu, wall, status);
  return status == 0 ? 0 : 1;
}
