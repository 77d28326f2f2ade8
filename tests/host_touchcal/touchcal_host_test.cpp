// touchcal on the host under a private X server, against a controller model on a
// pseudo-terminal whose panel is out of true: the test touches each target once it is shown,
// and the matrix written undoes the distortion.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>

#include "panel/fit.h"
#include "panel/matrix_file.h"
#include "tests/support/far_end.h"
#include "tests/support/host_test.h"
#include "tests/support/png_file.h"
#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;
using namespace host_harness;
using namespace std::chrono_literals;
using devices::TouchController;

using HostTouchcal = HostTest;

// Touches the nine targets of a 3 x 3 grid, each once it is shown: corners, then row by row.
void touch_nine_targets(Program& touchcal, FarEnd& far_end) {
  const double f[3] = {0.1, 0.5, 0.9};
  const int order[9][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}};
  for (int k = 0; k < 9; ++k) {
    const double x = f[order[k][0]], y = f[order[k][1]];
    // The counter, centred, below the middle for a target in the top half, else above it.
    const std::string counter = std::to_string(k + 1) + " / 9";
    ASSERT_EQ(touchcal.wait_for_text(y < 0.5 ? 22 : 7, 38, counter), counter);
    far_end.with_controller([&](TouchController& c) {
      c.touch_down(static_cast<uint16_t>(std::lround(x * 1024)),
                   static_cast<uint16_t>(std::lround(y * 1024)));
    });
    std::this_thread::sleep_for(300ms);
    far_end.with_controller([](TouchController& c) { c.touch_up(); });
  }
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(HostTouchcal, TouchingEachTargetWritesTheMatrixThatUndoesThePanelsDistortion) {
  const devices::Distortion d{
      .rotate_deg = 3, .scale_x = 0.95, .scale_y = 1.04, .offset_x = 20, .offset_y = -12};
  FarEnd far_end({.distortion = d});
  ASSERT_FALSE(far_end.slave().empty());
  Options options;
  options.dir = scratch_;
  options.collect_stdout = true;
  options.args = {"--com1", far_end.slave(), "--com2",       "",       "--grid",
                  "3",      "--matrix",      "panel.matrix", "--udev", "99-touchcal.rules"};
  Program touchcal(TOUCHCAL, display(), {}, options);
  ASSERT_TRUE(touchcal.find_window());

  touch_nine_targets(touchcal, far_end);
  ASSERT_TRUE(wait_until([&] { return fs::exists(scratch_ / "99-touchcal.rules"); }));
  touchcal.key("Escape");
  EXPECT_EQ(touchcal.wait_exit(), 0);
  const std::string said = touchcal.output();
  EXPECT_EQ(said.substr(said.size() - 5), "PASS\n") << said;

  std::string why;
  const auto matrix = panel::read_matrix_file((scratch_ / "panel.matrix").string(), why);
  ASSERT_TRUE(matrix) << why;
  // The distortion about the panel's centre, as a map of normalised positions.
  const double r = d.rotate_deg * std::numbers::pi / 180;
  const double a = d.scale_x * std::cos(r), b = -d.scale_x * std::sin(r);
  const double c = d.scale_y * std::sin(r), e = d.scale_y * std::cos(r);
  const panel::Matrix distortion{{a, b, 0.5 - 0.5 * (a + b) + d.offset_x / 1024, c, e,
                                  0.5 - 0.5 * (c + e) + d.offset_y / 1024}};
  panel::Matrix want;
  ASSERT_TRUE(panel::invert(distortion, want));
  // Reports are whole units: the matrix is right to within what half a unit makes of it.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(matrix->m[i], want.m[i], 3e-3) << i;
}

// A recorded calibration replayed: the capture holds the grid and every target shown, and the
// replay, whatever grid its command line asks for, comes to the same last screen.
TEST_F(HostTouchcal, AReplayOfTheCaptureDrawsTheSameLastScreen) {
  FarEnd far_end({.distortion = {.rotate_deg = 2, .offset_x = 15}});
  ASSERT_FALSE(far_end.slave().empty());
  Png last;
  {
    Options options;
    options.dir = scratch_;
    options.args = {"--com1",    far_end.slave(), "--com2",  "",         "--grid",
                    "3",         "--panel-size",  "300x225", "--serial", "SN\t7 ",
                    "--capture", "session.txt"};
    Program touchcal(TOUCHCAL, display(), {}, options);
    ASSERT_TRUE(touchcal.find_window());
    touch_nine_targets(touchcal, far_end);
    ASSERT_EQ(touchcal.wait_for_text(30, 2, "Lines: "), "Lines: ");
    ASSERT_TRUE(touchcal.window().screenshot(last));
    touchcal.key("Escape");
    EXPECT_EQ(touchcal.wait_exit(), 0);
  }
  const std::string session = slurp(scratch_ / "session.txt");
  // The panel's size is a version 4 event, in its own line and in the calibration's.
  EXPECT_EQ(session.substr(0, 21), "touchbench-capture 4\n");
  EXPECT_EQ(count_of(session, " PC panel 300x225\n"), 1u);
  EXPECT_EQ(count_of(session, " PC serial SN\\t7\\x20\n"), 1u);
  EXPECT_EQ(count_of(session, " PC calibration 3 10 300x225\n"), 1u);
  EXPECT_EQ(count_of(session, " PC target "), 9u);
  EXPECT_EQ(count_of(session, " PC target 9 0.5 0.9\n"), 1u);
  EXPECT_EQ(count_of(session, " PC point "), 9u);

  Options options;
  options.dir = scratch_;
  options.args = {"--replay", "session.txt", "--grid", "7"};
  Program replay(TOUCHCAL, display(), {"PC_COM1=/dev/null/none", "PC_COM2="}, options);
  ASSERT_TRUE(replay.find_window());
  ASSERT_EQ(replay.wait_for_text(30, 2, "Lines: "), "Lines: ");
  Png replayed;
  EXPECT_TRUE(wait_until([&] {
    return replay.window().screenshot(replayed) && replayed.pixels == last.pixels;
  })) << "the replay did not come to the recording's last screen";
  replay.key("Escape");
  EXPECT_EQ(replay.wait_exit(), 0);
}

}  // namespace
