// touchtest on the built-in controller under a private X server, driven by xdotool's mouse:
// a left-button drag leaves a green trace along the pointer's path, a right-button drag moves
// the relative pen, the middle button clears. The session is recorded with PC_CAPTURE, and
// replaying the capture on a replay: port brings back the same bytes and the same screen.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/touch_controller.h"
#include "platform/capture/format.h"
#include "tests/support/host_test.h"
#include "tests/support/png_file.h"
#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devices::TouchController;

constexpr uint8_t green = 2;

using namespace host_harness;
using Image = Png;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The bytes a port received, from a capture file.
std::vector<uint8_t> received(const fs::path& path) {
  std::vector<uint8_t> out;
  for (const capture::Event& e : capture::read_file(path).events)
    if (e.kind == capture::Kind::rx) out.push_back(static_cast<uint8_t>(e.value));
  return out;
}

bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

struct Point {
  double x, y;
};

// Where the test screen draws a touch at adapter pixel p of a 640 x 480 screen, through a
// 1024 x 1024 controller: the X range spans the drawing area (7/8 of the width), the Y range
// 89 % of the height below the status bar.
Point on_test_screen(Point p) {
  const double raw_x = std::floor(p.x * 1024 / 640);
  const double raw_y = std::floor(p.y * 1024 / 480);
  return {std::trunc(raw_x * (640 / 1024.0) * 0.875),
          std::trunc(raw_y * (480 / 1024.0) * static_cast<double>(0.89f) + 48)};
}

double distance_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  const double t =
      length2 == 0 ? 0 : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Inside the drawing area's border, clear of the status bar and the legend.
constexpr int area_left = 2, area_top = 51, area_right = 556, area_bottom = 476;

// The trace of a drag along `path` (adapter pixels under the pointer) follows it: every green
// pixel of the drawing area lies on it, and every part of it has green pixels.
void expect_trace_along(const Image& shot, const std::vector<Point>& path) {
  std::vector<Point> screen_path;
  for (Point p : path) screen_path.push_back(on_test_screen(p));
  auto off_path = [&](Point p) {
    double nearest = 1e9;
    for (size_t i = 1; i < screen_path.size(); ++i)
      nearest = std::min(nearest, distance_to_segment(p, screen_path[i - 1], screen_path[i]));
    return nearest;
  };
  int on = 0, off = 0;
  for (int y = area_top; y <= area_bottom; ++y) {
    for (int x = area_left; x <= area_right; ++x) {
      if (shot.at(x, y) != green) continue;
      (off_path({double(x), double(y)}) <= 2.5 ? on : off) += 1;
    }
  }
  EXPECT_GT(on, 200);
  EXPECT_EQ(off, 0);
  for (size_t i = 1; i < screen_path.size(); ++i) {
    const Point a = screen_path[i - 1], b = screen_path[i];
    for (double t = 0; t <= 1.0; t += 0.05) {
      const Point p{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
      bool near = false;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) near |= shot.at(int(p.x) + dx, int(p.y) + dy) == green;
      EXPECT_TRUE(near) << "no trace near (" << p.x << ", " << p.y << ")";
    }
  }
}

// touchtest on the built-in controller with `port` on COM1, recording into the file `capture`
// in dir, and the mouse over its window.
class Panel {
 public:
  Panel(const std::string& display, const fs::path& dir, const std::string& port,
        const std::string& capture)
      : program_(TOUCHTEST, display, {"PC_COM1=" + port, "PC_CAPTURE=" + capture, "PC_COM2="},
                 panel_options(dir)),
        dir_(dir),
        capture_(capture) {
    if (program_.find_window()) measure();
  }

  bool has_window() const { return !program_.window().id().empty(); }
  const std::string& window() const { return program_.window().id(); }

  std::string xdo(std::vector<std::string> args) { return program_.x(std::move(args)); }
  // Another size of window: the picture is scaled anew, and centred.
  void resize(int width, int height) {
    xdo({"windowsize", "--sync", window(), std::to_string(width), std::to_string(height)});
    wait_until([&] {
      measure();
      return width_ == width && height_ == height;
    });
  }
  int scale() const { return scale_; }
  // xdotool's arguments that put the pointer on adapter pixel (x, y).
  std::vector<std::string> move_to(int x, int y) const {
    return {"mousemove", "--window", window(), std::to_string(left_ + x * scale_ + scale_ / 2),
            std::to_string(top_ + y * scale_ + scale_ / 2)};
  }
  // A drag along the points with one button; each point is held a while, so that reports
  // are sent from it.
  void drag(const std::vector<Point>& points, int button) {
    std::vector<std::string> args;
    for (size_t i = 0; i < points.size(); ++i) {
      const auto move = move_to(int(points[i].x), int(points[i].y));
      args.insert(args.end(), move.begin(), move.end());
      if (i == 0) args.insert(args.end(), {"mousedown", std::to_string(button)});
      args.insert(args.end(), {"sleep", "0.2"});
    }
    args.insert(args.end(), {"mouseup", std::to_string(button), "sleep", "0.3"});
    xdo(args);
  }
  // The screen, saved with F12 once the line has been quiet for a while (the capture,
  // written every 50 ms, shows no new byte) and the program has drawn all it received (two
  // screenshots in a row are the same). A copy goes to `keep` when given.
  bool screenshot(Image& image, const fs::path& keep = {}) {
    const fs::path capture = dir_ / capture_;
    for (size_t before = received(capture).size(), polls = 0; polls < 100; ++polls) {
      std::this_thread::sleep_for(200ms);
      const size_t now = received(capture).size();
      if (now == before) break;
      before = now;
    }
    Image previous;
    for (int tries = 0; tries < 10; ++tries) {
      program_.focus();
      if (!program_.window().screenshot(image)) return false;
      if (tries > 0 && image.pixels == previous.pixels) {
        if (!keep.empty()) {
          std::error_code ignored;
          fs::copy_file(program_.window().last_screenshot(), keep,
                        fs::copy_options::overwrite_existing, ignored);
        }
        return true;
      }
      previous = image;
      std::this_thread::sleep_for(300ms);
    }
    return false;
  }
  int end() { return program_.end(); }

 private:
  static Options panel_options(const fs::path& dir) {
    Options options;
    options.dir = dir;
    options.ts_def.reset();  // the test's own, in dir
    return options;
  }
  // The picture is integer-scaled and centred in the window.
  void measure() {
    const std::string geometry = xdo({"getwindowgeometry", "--shell", window()});
    auto field = [&](const std::string& name) {
      const size_t at = geometry.find(name + "=");
      return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + name.size() + 1));
    };
    width_ = field("WIDTH");
    height_ = field("HEIGHT");
    scale_ = std::max(1, std::min(width_ / 640, height_ / 480));
    left_ = (width_ - 640 * scale_) / 2;
    top_ = (height_ - 480 * scale_) / 2;
  }

  Program program_;
  fs::path dir_;
  std::string capture_;
  int width_ = 0, height_ = 0;
  int scale_ = 1, left_ = 0, top_ = 0;
};

using HostPanel = HostTest;

TEST_F(HostPanel, TheMouseIsTheFingerAndTheCaptureReplaysToTheSameScreen) {
  const fs::path dir = scratch_;
  std::ofstream(dir / "ts.def") << ts_def_12_12;
  const fs::path session = dir / "session.txt";

  Image traced, moved, cleared, resized;
  const std::vector<Point> path = {{80, 120}, {200, 120}, {200, 400}, {420, 300}};
  const std::vector<Point> second_path = {{100, 420}, {300, 200}, {500, 200}};
  {
    Panel program(display(), dir, "controller", "session.txt");
    ASSERT_TRUE(program.has_window());
    // The handshake is over once the capture shows its second DTR and RTS pulse.
    ASSERT_TRUE(wait_until([&] { return count_of(slurp(session), " COM1 mcr 0B") >= 2; }));

    program.drag(path, 1);
    ASSERT_TRUE(program.screenshot(traced, fs::path(SHOTS_DIR) / "left-drag.png"));
    // The relative pen starts at (250, 250); 200 pixels right is more than one report holds.
    program.drag({{300, 300}, {500, 260}}, 3);
    ASSERT_TRUE(program.screenshot(moved, fs::path(SHOTS_DIR) / "right-drag.png"));
    program.xdo({"click", "2", "sleep", "0.3"});
    ASSERT_TRUE(program.screenshot(cleared));
    // At another scale, with bars beside the picture, the finger is still under the pointer.
    const int scale = program.scale();
    program.resize(900, 600);
    EXPECT_NE(program.scale(), scale);
    program.drag(second_path, 1);
    ASSERT_TRUE(program.screenshot(resized));
    EXPECT_EQ(program.end(), 0);
  }
  expect_trace_along(traced, path);

  // The pen went from (250, 250) by +200, -40 and stopped there; the trace is still there.
  EXPECT_EQ(moved.at(250, 250), green);
  EXPECT_EQ(moved.at(450, 210), green);
  for (int x = 453; x <= area_right; ++x)
    for (int y = 200; y <= 220; ++y) EXPECT_NE(moved.at(x, y), green) << x << ", " << y;
  const Point corner = on_test_screen(path[1]);
  EXPECT_EQ(moved.at(int(corner.x), int(corner.y)), green);

  // The middle button cleared the drawing area.
  int left_over = 0;
  for (int y = area_top; y <= area_bottom; ++y)
    for (int x = area_left; x <= area_right; ++x) left_over += cleared.at(x, y) == green;
  EXPECT_EQ(left_over, 0);
  expect_trace_along(resized, second_path);

  // The capture holds the relative moves, kept to 127 a report, and the clear command.
  const capture::Parsed parsed = capture::read_file(session);
  ASSERT_EQ(parsed.error, "");
  for (const capture::Event& e : parsed.events) EXPECT_NE(e.kind, capture::Kind::lost);
  const std::vector<uint8_t> bytes = received(session);
  std::vector<uint8_t> relative = TouchController::relative_report(127, -40);
  const std::vector<uint8_t> rest = TouchController::relative_report(73, 0);
  relative.insert(relative.end(), rest.begin(), rest.end());
  EXPECT_TRUE(contains(bytes, relative));
  EXPECT_TRUE(contains(bytes, TouchController::clear_command()));

  // Replayed, the capture gives the program the same bytes and the same last screen.
  {
    Panel replay(display(), dir, "replay:session.txt", "replay.txt");
    ASSERT_TRUE(replay.has_window());
    EXPECT_TRUE(
        wait_until([&] { return received(dir / "replay.txt").size() >= bytes.size(); }, 40s));
    Image replayed;
    ASSERT_TRUE(replay.screenshot(replayed));
    EXPECT_EQ(replay.end(), 0);
    EXPECT_TRUE(replayed.pixels == resized.pixels) << "the replay's screen differs";
  }
  EXPECT_EQ(received(dir / "replay.txt"), bytes);
}

// On a panel out of true the trace no longer lies under the pointer: with the X axis
// reversed, a touch at the left is reported, and drawn, at the right.
TEST_F(HostPanel, OnAPanelOutOfTrueTheTouchIsReportedWhereThePanelPutsIt) {
  const fs::path dir = scratch_;
  std::ofstream(dir / "ts.def") << ts_def_12_12;
  const fs::path session = dir / "session.txt";
  Image shot;
  {
    Panel program(display(), dir, "controller:invert-x,offset=0x-16", "session.txt");
    ASSERT_TRUE(program.has_window());
    ASSERT_TRUE(wait_until([&] { return count_of(slurp(session), " COM1 mcr 0B") >= 2; }));
    program.drag({{80, 120}, {80, 120}}, 1);
    ASSERT_TRUE(program.screenshot(shot));
    EXPECT_EQ(program.end(), 0);
  }
  // Pixel (80, 120) is (128, 256) on a true panel; reversed and moved up, (896, 240).
  const std::vector<uint8_t> bytes = received(session);
  EXPECT_TRUE(contains(bytes, TouchController::absolute_report(0xC2, 896, 240)));
  EXPECT_FALSE(contains(bytes, TouchController::absolute_report(0xC2, 128, 256)));
  const Point drawn{std::trunc(896 * (640 / 1024.0) * 0.875),
                    std::trunc(240 * (480 / 1024.0) * static_cast<double>(0.89f) + 48)};
  bool near = false;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) near |= shot.at(int(drawn.x) + dx, int(drawn.y) + dy) == green;
  EXPECT_TRUE(near) << "no trace near (" << drawn.x << ", " << drawn.y << ")";
  const Point under = on_test_screen({80, 120});
  EXPECT_NE(shot.at(int(under.x), int(under.y)), green);
}

}  // namespace
