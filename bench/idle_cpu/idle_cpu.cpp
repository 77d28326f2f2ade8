// CPU time of an idle host program: a HostPc in the VGA graphics mode, its window on a private
// X server, polling as the test loop does (key_waiting, then idle(10)) with nothing arriving.
// Prints the process's CPU time (user + system, getrusage) over ten seconds as a percentage
// of one core.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/host/host_pc.h"
#include "tests/host_window/xvfb.h"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  xvfb::Server server;
  if (server.display().empty()) {
    std::printf("idle_cpu: skipped, Xvfb is not installed or did not start\n");
    return 0;
  }
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("PC_COM1", "", 1);
  setenv("PC_COM2", "", 1);
  setenv("PC_VIDEO", "", 1);

  host::HostPc machine;
  pc::Pc& pc = machine.pc();
  pc.video.set_mode(pc::mode_vga_graphics);
  pc.console.write("idle");
  // Let the window come up and show its first frame before measuring.
  pc.clock.wait_ms(500);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const double cpu_start = cpu_seconds();
  long polls = 0;
  while (Clock::now() - start < std::chrono::seconds(10)) {
    if (pc.console.key_waiting()) pc.console.read_key();
    pc.console.idle(10);
    ++polls;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  pc.video.set_mode(pc::mode_default);
  std::printf("idle_cpu: %.2f%% of one core (%.3f s CPU in %.1f s, %ld polls)\n",
              100.0 * cpu / wall, cpu, wall, polls);
  return 0;
}
