// How fast the simulation runs a whole program: touchtest on the virtual PC, with the touch
// controller streaming strokes without pause (a sample report every 10 ms, about 500 bytes a
// second) for ten virtual minutes, then Esc. Prints virtual seconds per wall second.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "devices/touch_controller.h"
#include "sim/virtual_pc.h"
#include "touchtest/touchtest.h"

namespace {

using devices::TouchController;
using sim::Time;
using namespace std::chrono_literals;

constexpr Time traffic_start = 2s;
constexpr Time traffic_end = traffic_start + 600s;
constexpr int points_per_stroke = 50;

// Strokes back to back, each scheduled when the one before it ends, across the drawing area
// and down a little every time; the test mode changes every minute.
struct Traffic {
  sim::VirtualPc& vpc;
  TouchController& ctl;
  int strokes = 0;

  void next(Time at) {
    if (at >= traffic_end) return;
    if (strokes % 100 == 0) vpc.keyboard.type_at(at, std::string(1, "-+/*"[strokes / 100 % 4]));
    std::vector<TouchController::Point> points;
    for (int i = 0; i < points_per_stroke; ++i) {
      points.push_back({static_cast<uint16_t>(50 + 18 * i),
                        static_cast<uint16_t>(100 + 9 * (strokes % 90) + i % 2)});
    }
    ctl.stroke_at(at, points);
    ++strokes;
    const Time done = at + Time{10ms} * (points_per_stroke + 1);
    vpc.call_at(done, [this, done] { next(done); });
  }
};

}  // namespace

int main() {
  const auto old_dir = std::filesystem::current_path();
  char dir[] = "/tmp/sim_speed_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::filesystem::current_path(dir);
  if (std::FILE* f = std::fopen("ts.def", "w")) {
    std::fputs("  12  12\n", f);
    std::fclose(f);
  }

  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  Traffic traffic{vpc, ctl};
  vpc.call_at(traffic_start, [&traffic] { traffic.next(traffic_start); });
  vpc.keyboard.type_at(traffic_end + 1s, "\x1b");

  const auto wall_start = std::chrono::steady_clock::now();
  const int status = touchtest::run_touchtest(vpc.platform());
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
  std::filesystem::current_path(old_dir);
  std::filesystem::remove_all(dir);

  const double virtual_s = static_cast<double>(vpc.now().count()) / 1e6;
  std::printf("%.0f virtual s (%d strokes, %d reports) in %.3f wall s: %.0f x real time\n",
              virtual_s, traffic.strokes, traffic.strokes * (points_per_stroke + 1), wall.count(),
              virtual_s / wall.count());
  return status == 0 && !vpc.hit_time_limit() ? 0 : 1;
}
