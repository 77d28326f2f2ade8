// touchcal on the host under a private X server, against a controller model on a
// pseudo-terminal whose panel is out of true: the test touches each target once it is shown,
// and the matrix written undoes the distortion.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "panel/fit.h"
#include "panel/matrix_file.h"
#include "tests/support/far_end.h"
#include "tests/support/host_test.h"
#include "tests/support/png_file.h"
#include "tests/support/process.h"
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
  // With the limit judged by (touchcal's default, 1 % of the 1024-unit range) and the
  // misclick distance (5 % of it).
  EXPECT_EQ(count_of(session, " PC calibration 3 10 300x225 10.24 5\n"), 1u);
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

// touchcal judged with a limit of its own (--accuracy) and touchreport reading its capture
// agree: the same figures, the same limit, the same verdict. The first limit is so small that
// touchcal fails where its default would pass; the second is in millimetres.
TEST_F(HostTouchcal, TouchreportOfTheCaptureJudgesWithTheLimitTouchcalUsed) {
  struct Case {
    std::vector<std::string> args;  // touchcal's, besides the ports and the files
    int status;                     // touchcal's, and the verdict both give
    const char* limit;              // the capture's calibration line ends with it
  };
  const Case cases[] = {
      {{"--accuracy", "0.01", "--misclick", "7.5"}, 1, " - 0.01 7.5\n"},
      {{"--panel-size", "300x225", "--accuracy", "4mm"}, 0, " 300x225 4mm 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    FarEnd far_end({.distortion = {.rotate_deg = 3, .scale_x = 0.95, .offset_y = -12}});
    ASSERT_FALSE(far_end.slave().empty());
    Options options;
    options.dir = scratch_;
    options.collect_stdout = true;
    options.args = {"--com1", far_end.slave(), "--com2",      "",       "--grid",
                    "3",      "--capture",     "session.txt", "--json", "panel.json"};
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    fs::remove(scratch_ / "session.txt");
    fs::remove(scratch_ / "panel.json");
    {
      Program touchcal(TOUCHCAL, display(), {}, options);
      ASSERT_TRUE(touchcal.find_window());
      touch_nine_targets(touchcal, far_end);
      ASSERT_TRUE(wait_until([&] { return fs::exists(scratch_ / "panel.json"); }));
      touchcal.key("Escape");
      EXPECT_EQ(touchcal.wait_exit(), c.status) << touchcal.output();
    }
    const std::string session = slurp(scratch_ / "session.txt");
    const size_t line = session.find(" PC calibration 3 10 ");
    ASSERT_NE(line, std::string::npos) << session;
    const size_t limit_end = session.find('\n', line) + 1;
    EXPECT_EQ(session.substr(limit_end - std::strlen(c.limit), std::strlen(c.limit)), c.limit);
    const nlohmann::json touchcal_json = nlohmann::json::parse(slurp(scratch_ / "panel.json"));
    EXPECT_EQ(touchcal_json["verdict"], c.status == 0 ? "PASS" : "FAIL");

    const std::string capture = (scratch_ / "session.txt").string();
    const Outcome report = run_to_end({TOUCHREPORT, "--json", "-", capture});
    ASSERT_FALSE(report.out.empty()) << report.err;
    const nlohmann::json got = nlohmann::json::parse(report.out);
    // Every figure: the matrix, each target's errors, the summaries, the limit, the verdict.
    EXPECT_EQ(got["calibration"]["touchcal"], touchcal_json);
    EXPECT_EQ(got["calibration"]["limit_source"], "capture");
    EXPECT_EQ(report.status, c.status) << report.err;

    const Outcome text = run_to_end({TOUCHREPORT, capture});
    EXPECT_NE(text.out.find(std::string("verdict: ") + (c.status == 0 ? "PASS" : "FAIL")),
              std::string::npos)
        << text.out;
  }
  // touchreport's own limit wins over the capture's.
  const Outcome mine = run_to_end(
      {TOUCHREPORT, "--accuracy", "0.001mm", "--json", "-", (scratch_ / "session.txt").string()});
  ASSERT_FALSE(mine.out.empty()) << mine.err;
  const nlohmann::json got = nlohmann::json::parse(mine.out);
  EXPECT_EQ(got["calibration"]["limit_source"], "option");
  EXPECT_EQ(got["calibration"]["touchcal"]["limit"]["mm"], 0.001);
  EXPECT_EQ(got["calibration"]["touchcal"]["verdict"], "FAIL");
  EXPECT_EQ(mine.status, 1);
}

}  // namespace
