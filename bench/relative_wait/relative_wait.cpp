// CPU time of touchtest while the far end sends a lone 60h every 60 ms: each byte starts a
// relative report whose other bytes never come, so the program spends most of its time in
// the wait for a relative report's next byte. The whole program on a private X server, COM1 a
// controller model on a pseudo-terminal. Beside it, the floor: the same connected program over
// the same time with nothing arriving. Each is printed as a percentage of one core.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/far_end.h"
#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/x_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The share of one core that pid used over `span`, while `meanwhile` runs every 60 ms.
template <typename Fn>
double cpu_share(pid_t pid, std::chrono::seconds span, Fn meanwhile) {
  const auto start = Clock::now();
  const double cpu_start = host_harness::cpu_seconds_of(pid);
  for (auto next = start; Clock::now() - start < span; next += 60ms) {
    meanwhile();
    std::this_thread::sleep_until(next + 60ms);
  }
  const double cpu = host_harness::cpu_seconds_of(pid) - cpu_start;
  return 100.0 * cpu / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  if (host_harness::find_program("xdotool").empty()) {
    std::printf("relative_wait: skipped, xdotool is not installed\n");
    return 0;
  }
  host_harness::XServer server;
  if (server.display().empty()) {
    std::printf("relative_wait: skipped, Xvfb is not installed or did not start\n");
    return 0;
  }
  host_harness::FarEnd far;
  host_harness::Program touchtest(TOUCHTEST, server.display(),
                                  {"PC_COM1=" + far.slave(), "PC_COM2="});
  if (!touchtest.find_window() ||
      touchtest.wait_for_text(2, 2, "COM 1  Controller OK") != "COM 1  Controller OK") {
    std::printf("relative_wait: touchtest did not connect to the controller model\n");
    return 1;
  }
  std::this_thread::sleep_for(1s);
  const double floor = cpu_share(touchtest.pid(), 10s, [] {});
  const double lone = cpu_share(touchtest.pid(), 10s, [&] {
    const unsigned char byte = 0x60;
    if (write(far.master(), &byte, 1) != 1) std::printf("relative_wait: a byte was not sent\n");
  });
  touchtest.key("Escape");
  const int status = touchtest.wait_exit();
  std::printf(
      "relative_wait: a lone 60h every 60 ms: %.2f%% of one core; nothing arriving: "
      "%.2f%%; exit status %d\n",
      lone, floor, status);
  return status == 0 ? 0 : 1;
}
