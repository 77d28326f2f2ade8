// Heap allocations made by the test loop after start-up. A whole session runs on the virtual
// PC: start-up and connection, then a minute of strokes in every test mode with relative
// moves and clear commands between them, then Esc. The program's own allocations are counted
// at the end of the connection and at the end of the minute; the difference is printed (the
// aim is none), beside what the virtual PC and its device model allocated meanwhile.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "devices/touch_controller.h"
#include "sim/virtual_pc.h"
#include "tests/support/program_heap.h"
#include "touchtest/connection.h"
#include "touchtest/touchtest.h"

namespace {

using devices::TouchController;
using sim::Time;
using namespace std::chrono_literals;

struct Counts {
  probe::HeapCount program, platform;
};

Counts now() {
  return {probe::program_heap(), probe::platform_heap()};
}

// A stroke across the drawing area, two sample reports a little apart each 10 ms: steady
// enough for the Linear test to decide on a direction.
std::vector<TouchController::Point> stroke(int n, int row) {
  std::vector<TouchController::Point> points;
  for (int i = 0; i < n; ++i) {
    points.push_back({static_cast<uint16_t>(100 + 8 * i), static_cast<uint16_t>(row + i % 3)});
  }
  return points;
}

}  // namespace

int main() {
  // ts.def in a private directory, so that start-up asks for no key.
  const auto old_dir = std::filesystem::current_path();
  char dir[] = "/tmp/test_loop_alloc_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::filesystem::current_path(dir);
  if (std::FILE* f = std::fopen("ts.def", "w")) {
    std::fputs("  12  12\n", f);
    std::fclose(f);
  }

  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  const Time loop_start = 3s;  // the handshake is over by 1.3 s
  const Time loop_end = loop_start + 60s;
  Counts start, end;
  vpc.call_at(loop_start, [&start] { start = now(); });
  vpc.call_at(loop_end, [&end] { end = now(); });

  // Fifteen seconds in each mode: a stroke every half second, relative moves and a clear
  // command every few seconds.
  const char mode_keys[] = {'-', '+', '/', '*'};
  int reports = 0;
  for (int m = 0; m < 4; ++m) {
    const Time mode_start = loop_start + Time{15s} * m;
    vpc.keyboard.type_at(mode_start + 10ms, std::string(1, mode_keys[m]));
    for (int s = 0; s < 29; ++s) {
      const Time at = mode_start + 100ms + Time{500ms} * s;
      ctl.stroke_at(at, stroke(30, 200 + 20 * (s % 30)));
      reports += 31;
      if (s % 6 == 5) {
        for (int i = 0; i < 10; ++i) ctl.relative_at(at + 350ms + Time{5ms} * i, 3, -2);
        ctl.clear_at(at + 420ms);
      }
    }
  }
  vpc.keyboard.type_at(loop_end + 1s, "\x1b");

  probe::ProbedPc probed(vpc.platform());
  auto t = std::make_unique<touchtest::Touchtest>(probed.platform());
  const int status = probe::run_program([&] { return touchtest::touchtest_main(*t); });
  std::filesystem::current_path(old_dir);
  std::filesystem::remove_all(dir);

  const auto program = end.program.allocations - start.program.allocations;
  const auto program_bytes = end.program.live_bytes - start.program.live_bytes;
  const auto platform = end.platform.allocations - start.platform.allocations;
  std::printf("test loop, one virtual minute (%d touch reports in four modes):\n", reports);
  std::printf("  allocations by the program: %llu (%lld bytes still held)\n",
              static_cast<unsigned long long>(program), static_cast<long long>(program_bytes));
  std::printf("  allocations by the virtual PC and its device model: %llu\n",
              static_cast<unsigned long long>(platform));
  std::printf("  the program's allocations before the loop: %llu (%lld bytes held)\n",
              static_cast<unsigned long long>(start.program.allocations),
              static_cast<long long>(start.program.live_bytes));
  return status == 0 && !vpc.hit_time_limit() ? 0 : 1;
}
