#pragma once
// A test screen built by hand on a virtual PC, as connect_controller leaves it at the
// hand-over, so that single reports and keys can be fed to the test loop's pieces.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/virtual_pc.h"
#include "touchtest/screen/layout.h"
#include "touchtest/screen/modes.h"

namespace touchtest {

struct Raw {
  int16_t x;
  int16_t y;
};

inline constexpr int16_t sample = 0xC2;
inline constexpr int16_t release = 0xC0;

struct Bench {
  explicit Bench(pc::Adapter adapter = pc::Adapter::vga, int16_t x_range = 1024,
                 int16_t y_range = 1024)
      : vpc(adapter), t(std::make_unique<Touchtest>(vpc.platform())) {
    t->tolerances.h_tolerance = 12;
    t->tolerances.v_tolerance = 12;
    setup_screen(*t);
    t->connection.x_range = x_range;
    t->connection.y_range = y_range;
    t->connection.x_scale =
        static_cast<float>(static_cast<double>(t->layout.screen_width) / x_range);
    t->connection.y_scale =
        static_cast<float>(static_cast<double>(t->layout.screen_height) / y_range);
    clear_drawing_area(*t);
    enter_test_loop(*t);
  }

  void report(int16_t status, Raw at) {
    t->test.last_x = at.x;
    t->test.last_y = at.y;
    handle_touch_report(*t, status);
  }
  // Sample reports only: the touch goes on.
  void samples(const std::vector<Raw>& points) {
    for (Raw p : points) report(sample, p);
  }
  // Sample reports, then the release at the last point.
  void stroke(const std::vector<Raw>& points) {
    samples(points);
    report(release, points.back());
  }

  ScreenPoint point_of(Raw at) {
    const Raw before{t->test.last_x, t->test.last_y};
    const ScreenPoint kept = t->test.current_point;
    report(0xC1, at);  // neither sample nor release: only maps
    const ScreenPoint p = t->test.current_point;
    t->test.current_point = kept;
    t->test.last_x = before.x;
    t->test.last_y = before.y;
    return p;
  }

  sim::ScreenShot shot() const { return vpc.screen(); }
  // Green pixels inside the drawing area's border.
  int traced() const { return vpc.screen().count(2, 1, 49, 559, 478); }
  int prints() const {
    const std::string& out = vpc.console_output();
    int n = 0;
    for (size_t at = out.find("X="); at != std::string::npos; at = out.find("X=", at + 1)) ++n;
    return n;
  }
  std::string indicator() const { return vpc.screen().text(2, 25, 9); }

  sim::VirtualPc vpc;
  std::unique_ptr<Touchtest> t;
};

}  // namespace touchtest
