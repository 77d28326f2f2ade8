// Strokes of known geometry drawn in whole touchtest runs, recorded, and read back by the
// report: the Linear test's verdict and deviation, a hold's jitter, the report rate and its
// gaps; and, over a long mixed session, the report fails exactly the strokes that showed
// "nonlinear" on the screen.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "devices/touch_controller.h"
#include "report/figures/figures.h"
#include "report/figures/read_session.h"
#include "sim/virtual_pc.h"
#include "tests/report/recorded.h"
#include "tests/support/work_dir.h"

namespace {

using devices::TouchController;
using report::Direction;
using report::Verdict;
using sim::Time;
using namespace std::chrono_literals;
using Points = std::vector<TouchController::Point>;

// The first point of each is the touch's first sample report, which the bench passes over:
// the stroke starts at the second.
struct GeometryRow {
  const char* name;
  Points points;
  Direction direction;
  int max_deviation;
  int tolerance;
  Verdict verdict;
  int first_failing_sample;
  bool failed_at_decision = false;
};

TEST(ReportStrokes, KnownGeometry) {
  test_support::WorkDir dir("   5  12\n");  // H 5, V 12
  const std::vector<GeometryRow> rows = {
      {"horizontal, straying by V + 1",
       {{100, 300},
        {100, 300},
        {150, 300},
        {200, 300},
        {250, 300},
        {300, 300},
        {350, 306},
        {400, 313},
        {450, 300}},
       Direction::horizontal,
       13,
       12,
       Verdict::fail,
       7},
      {"horizontal, straying by exactly V",
       {{100, 400},
        {100, 400},
        {150, 400},
        {200, 400},
        {250, 400},
        {300, 400},
        {350, 394},
        {400, 388},
        {450, 400}},
       Direction::horizontal,
       12,
       12,
       Verdict::pass,
       0},
      {"vertical, against H: straying by H + 1",
       {{700, 100},
        {700, 100},
        {700, 150},
        {700, 200},
        {700, 250},
        {700, 300},
        {703, 350},
        {706, 400}},
       Direction::vertical,
       6,
       5,
       Verdict::fail,
       7},
      {"vertical, straying by exactly H",
       {{800, 100}, {800, 100}, {800, 150}, {800, 200}, {800, 250}, {800, 300}, {795, 350}},
       Direction::vertical,
       5,
       5,
       Verdict::pass,
       0},
      {"four distinct samples: never decided",
       {{100, 600}, {100, 600}, {120, 600}, {120, 600}, {140, 600}, {160, 600}},
       Direction::none,
       -1,
       -1,
       Verdict::undecided,
       0},
      {"diagonal: its fifth distinct sample matches neither coordinate",
       {{100, 700}, {100, 700}, {120, 720}, {140, 740}, {160, 760}, {180, 780}, {200, 800}},
       Direction::none,
       -1,
       -1,
       Verdict::fail,
       5,
       true},
      {"undecided at its fifth distinct sample, horizontal at its sixth, within V after",
       {{100, 800},
        {100, 800},
        {120, 800},
        {140, 800},
        {160, 800},
        {180, 805},
        {200, 800},
        {250, 802},
        {300, 800}},
       Direction::horizontal,
       2,
       12,
       Verdict::fail,
       5,
       true},
  };
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  vpc.keyboard.type_at(2s, "/");
  Time at = 2500ms;
  for (const GeometryRow& row : rows) {
    ctl.stroke_at(at, row.points);
    at += 1s;
  }
  vpc.keyboard.type_at(at, "\x1b");
  const report::ReadResult read = report::read_capture_text(report_test::run_recorded(vpc));
  ASSERT_TRUE(read.session) << read.error;
  const report::Session& s = *read.session;
  EXPECT_EQ(s.h_tolerance, 5);
  EXPECT_EQ(s.v_tolerance, 12);
  EXPECT_EQ(s.tolerance_source, report::ToleranceSource::capture);
  ASSERT_EQ(s.strokes.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const GeometryRow& row = rows[i];
    const report::Stroke& st = s.strokes[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(st.index, static_cast<int>(i + 1));
    EXPECT_EQ(st.mode, report::Mode::linear);
    EXPECT_EQ(st.samples.size(), row.points.size() - 1);
    EXPECT_EQ(st.samples.front().x, row.points[1].x);
    EXPECT_TRUE(st.released);
    EXPECT_EQ(st.linear.direction, row.direction);
    EXPECT_EQ(st.linear.max_deviation, row.max_deviation);
    EXPECT_EQ(st.linear.tolerance, row.tolerance);
    EXPECT_EQ(st.linear.verdict, row.verdict);
    EXPECT_EQ(st.linear.first_failing_sample, row.first_failing_sample);
    EXPECT_EQ(st.linear.failed_at_decision, row.failed_at_decision);
  }
  const report::Figures f = report::compute_figures(s);
  EXPECT_EQ(f.verdict, Verdict::fail);
  EXPECT_EQ(f.worst_stroke, 1);  // 13 > 12 outweighs 6 > 5 and the undecidable diagonal
}

TEST(ReportStrokes, AHoldsJitterAndTheReportRate) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  // A hold: six samples 3 units left and right of (600, 600), six 4 units above and below.
  Points hold = {{600, 600}};
  for (int i = 0; i < 3; ++i) {
    for (TouchController::Point p : Points{{597, 600}, {603, 600}, {600, 596}, {600, 604}})
      hold.push_back(p);
  }
  ctl.stroke_at(2500ms, hold);
  // A moving touch: a report every 10 ms, but one 60 ms late.
  const Time t0 = 3500ms;
  std::vector<Time> times = {t0};
  for (int i = 1; i <= 10; ++i) times.push_back(t0 + i * 10ms);
  for (Time t : {160ms, 170ms, 180ms}) times.push_back(t0 + t);
  for (size_t i = 0; i < times.size(); ++i)
    ctl.touch_at(times[i], 0x02, static_cast<uint16_t>(100 + 20 * i), 900);
  ctl.touch_at(t0 + 190ms, 0x00, 380, 900);
  vpc.keyboard.type_at(5s, "\x1b");

  const report::ReadResult read = report::read_capture_text(report_test::run_recorded(vpc));
  ASSERT_TRUE(read.session) << read.error;
  const report::Figures f = report::compute_figures(*read.session);
  ASSERT_EQ(f.strokes.size(), 2u);

  const report::StrokeFigures& h = f.strokes[0];
  EXPECT_TRUE(h.hold);
  ASSERT_TRUE(h.jitter);
  EXPECT_DOUBLE_EQ(h.jitter->max, 4.0);
  EXPECT_NEAR(h.jitter->rms, std::sqrt(12.5), 1e-9);
  ASSERT_TRUE(h.rate_hz);
  EXPECT_NEAR(h.rate_hz->median, 100.0, 1e-9);  // the controller's 10 ms

  const report::StrokeFigures& m = f.strokes[1];
  EXPECT_FALSE(m.hold);
  EXPECT_FALSE(m.jitter);
  ASSERT_TRUE(m.rate_hz);
  EXPECT_NEAR(m.rate_hz->median, 100.0, 1e-9);
  EXPECT_NEAR(m.rate_hz->max, 100.0, 1e-9);
  EXPECT_NEAR(m.rate_hz->min, 1e6 / 60000, 1e-9);
  EXPECT_EQ(m.gaps, 1);
  ASSERT_TRUE(m.straightness);
  EXPECT_NEAR(m.straightness->max, 0.0, 1e-9);
  EXPECT_NEAR(m.straightness->angle_deg, 0.0, 1e-9);
  // Samples from the touch-down on, and the release.
  EXPECT_EQ(read.session->strokes[1].samples.size(), times.size() - 1);
  EXPECT_EQ(report::intervals_of(read.session->strokes[1]).size(), times.size() - 1);
}

// A stroke that runs roughly along a line, with a chance of straying, repeating itself,
// running diagonally or ending early.
Points random_stroke(std::mt19937& rng) {
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<int> start(150, 850);
  const int kind = pick(rng) % 4;  // 0 horizontal, 1 vertical, 2 diagonal, 3 short
  const int length = kind == 3 ? 2 + pick(rng) % 5 : 6 + pick(rng) % 20;
  const int x0 = start(rng);
  const int y0 = start(rng);
  Points points;
  int along = 0;
  for (int i = 0; i < length; ++i) {
    // Mostly exact, sometimes a wobble of up to 16 units across the line.
    const int wobble = pick(rng) < 70 ? 0 : pick(rng) % 33 - 16;
    if (pick(rng) >= 15) along += 4 + pick(rng) % 20;  // else a repeat of the last point
    int x = x0;
    int y = y0;
    if (kind == 1) {
      x += wobble;
      y += along;
    } else if (kind == 2) {
      x += along;
      y += along / 2 + wobble;
    } else {
      x += along;
      y += wobble;
    }
    points.push_back({static_cast<uint16_t>(std::clamp(x, 0, 1023)),
                      static_cast<uint16_t>(std::clamp(y, 0, 1023))});
  }
  return points;
}

TEST(ReportStrokes, FailsExactlyTheStrokesTheScreenShowedNonlinear) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com2, {});
  std::mt19937 rng(20261224);
  vpc.keyboard.type_at(3s, "/");
  std::vector<const sim::ScreenShot*> shots;
  Time at = 3500ms;
  for (int i = 0; i < 120; ++i) {
    const Points points = random_stroke(rng);
    ctl.stroke_at(at, points);
    // After the release report, before anything else changes the indicator.
    const Time end = at + Time{10ms} * static_cast<int64_t>(points.size()) + 20ms;
    shots.push_back(&vpc.screen_at(end));
    at = end + 200ms;
    // Now and then: the Clear key, a new V tolerance, a Reset and Linear again.
    if (i == 30) vpc.keyboard.type_at(at - 100ms, "c");
    if (i == 50) vpc.keyboard.type_at(at - 100ms, "v4\r");
    if (i == 70) {
      vpc.keyboard.type_at(at, "R");
      at += 3s;
      vpc.keyboard.type_at(at - 200ms, "/");
    }
    if (i == 90) vpc.keyboard.type_at(at - 100ms, "h20\r");
  }
  vpc.keyboard.type_at(at, "\x1b");
  const std::string text = report_test::run_recorded(vpc);
  const report::ReadResult read = report::read_capture_text(text);
  ASSERT_TRUE(read.session) << read.error;
  const report::Session& s = *read.session;
  EXPECT_EQ(s.connections, 2);
  EXPECT_EQ(s.h_tolerance, 12);  // at the start
  ASSERT_EQ(s.tolerance_changes.size(), 2u);
  EXPECT_EQ(s.tolerance_changes[0].axis, 'V');
  EXPECT_EQ(s.tolerance_changes[0].value, 4);
  EXPECT_EQ(s.tolerance_changes[1].axis, 'H');
  EXPECT_EQ(s.tolerance_changes[1].value, 20);

  // Every touch of more than one sample report is a stroke on the screen and in the report.
  std::string screen;
  std::string reported;
  int strokes = 0;
  int failing = 0;
  for (size_t i = 0; i < shots.size(); ++i) {
    const bool nonlinear = shots[i]->text(2, 25, 9) == "nonlinear";
    screen += nonlinear ? 'F' : '.';
    failing += nonlinear;
  }
  for (const report::Stroke& st : s.strokes) {
    EXPECT_EQ(st.mode, report::Mode::linear);
    reported += st.linear.verdict == Verdict::fail ? 'F' : '.';
    ++strokes;
  }
  EXPECT_EQ(strokes, 120);
  EXPECT_EQ(reported, screen);
  for (size_t i = 0; i < s.strokes.size() && i < screen.size(); ++i) {
    if (screen[i] == reported[i]) continue;
    std::string pts;
    for (const report::Sample& p : s.strokes[i].samples)
      pts += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    ADD_FAILURE() << "stroke " << i + 1 << " dir " << int(s.strokes[i].linear.direction) << " dev "
                  << s.strokes[i].linear.max_deviation << " tol " << s.strokes[i].linear.tolerance
                  << " " << pts;
  }
  // The session is mixed enough to mean something.
  EXPECT_GT(failing, 10);
  EXPECT_LT(failing, 100);
}

}  // namespace
