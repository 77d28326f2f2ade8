// CPU time while a serial device is gone: its far end closed, as when a USB adapter is pulled
// out. First the tty line alone in this process (hooked, with interrupts enabled, the far end's
// master closed), then the whole touchtest on a private X server after it said "device lost".
// Each figure is the CPU time over ten seconds as a percentage of one core.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "host/serial/interrupts.h"
#include "host/serial/serial_tty.h"
#include "tests/support/far_end.h"
#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/pty_pair.h"
#include "tests/support/wait.h"
#include "tests/support/x_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto measured = 10s;

double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void print(const char* what, double cpu, Clock::time_point start) {
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("lost_device: %s: %.2f%% of one core (%.3f s CPU in %.1f s)\n", what,
              100.0 * cpu / wall, cpu, wall);
}

void ignore_byte(void*, uint8_t) {}

bool tty_line_alone() {
  host_test::PtyPair pty;
  if (pty.slave.empty()) return false;
  host::HostInterruptLock interrupts;
  host::TtyOptions options;
  options.say = [](const std::string&) {};
  std::string error;
  auto line = host::TtySerialLine::open(pty.slave, interrupts, nullptr, std::move(options), &error);
  if (!line) {
    std::printf("lost_device: cannot open %s: %s\n", pty.slave.c_str(), error.c_str());
    return false;
  }
  line->set_interrupt_enable(pc::ier_received_data);
  line->set_modem_control(pc::mcr_out2);
  line->hook(&ignore_byte, nullptr);
  pty.close_master();
  if (!host_harness::wait_until([&] { return line->lost(); })) {
    std::printf("lost_device: the line never saw its far end go\n");
    return false;
  }
  const auto start = Clock::now();
  const double cpu_start = own_cpu_seconds();
  std::this_thread::sleep_for(measured);
  print("tty line, far end closed", own_cpu_seconds() - cpu_start, start);
  line->release();
  return true;
}

bool whole_touchtest() {
  if (!host_harness::missing_x_tools().empty()) {
    std::printf("lost_device: touchtest skipped: %s\n", host_harness::missing_x_tools().c_str());
    return true;
  }
  host_harness::XServer server;
  if (server.display().empty()) {
    std::printf("lost_device: touchtest skipped, Xvfb did not start\n");
    return true;
  }
  host_harness::FarEnd far;
  if (far.slave().empty()) return false;
  host_harness::Program touchtest(TOUCHTEST, server.display(),
                                  {"PC_COM1=" + far.slave(), "PC_COM2="});
  if (!touchtest.find_window() ||
      touchtest.wait_for_text(2, 2, "COM 1  Controller OK") != "COM 1  Controller OK") {
    std::printf("lost_device: touchtest did not find the controller\n");
    return false;
  }
  far.unplug();
  if (!touchtest.wait_for_stderr("device lost")) {
    std::printf("lost_device: touchtest never said the device was lost\n");
    return false;
  }
  const auto start = Clock::now();
  const double cpu_start = host_harness::cpu_seconds_of(touchtest.pid());
  std::this_thread::sleep_for(measured);
  print("touchtest, device lost", host_harness::cpu_seconds_of(touchtest.pid()) - cpu_start, start);
  touchtest.key("Escape");
  return touchtest.wait_exit() == 0;
}

}  // namespace

int main() {
  const bool line = tty_line_alone();
  const bool program = whole_touchtest();
  return line && program ? 0 : 1;
}
