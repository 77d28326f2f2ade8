// A certification suite's criteria (--criteria hid, or a file of the same form) on virtual
// panels of known geometry: a session that meets every criterion exactly at its limit, and,
// row by row, the same session with one thing a controller unit worse (the jitter, a bow, a
// bow near an edge, the report rate while moving, the reach of an edge, a jump), which fails
// that criterion and no other.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devices/touch_controller.h"
#include "report/figures/criteria.h"
#include "report/figures/figures.h"
#include "report/figures/read_session.h"
#include "report/outputs/json_report.h"
#include "report/outputs/text.h"
#include "sim/virtual_pc.h"
#include "tests/report/printed.h"
#include "tests/report/recorded.h"
#include "tests/support/work_dir.h"

namespace {

using devices::TouchController;
using namespace std::chrono_literals;
using Points = std::vector<TouchController::Point>;
using sim::Time;

// The controller's range is 1000 units a side and the panel 250 mm a side: 0.25 mm a unit, so
// that hid's limits fall on whole units: jitter 0.5 mm = 2 units, linearity 1 mm = 4, near an
// edge 2 mm = 8, edge reach 0.5 mm = 2, a jump 3 mm = 12; 3.5 mm from an edge is 14 units.
constexpr uint16_t range = 1000;

// What is one unit (or, for the rate, one microsecond) worse than the limit.
struct Worse {
  bool jitter = false;
  bool bow = false;
  bool edge_bow = false;
  bool rate = false;
  bool left_reach = false;
  bool bottom_reach = false;
  bool jump = false;
};

uint16_t u(int v) {
  return static_cast<uint16_t>(v);
}

// A stroke's points: the first report of a touch is passed over by the bench, so it repeats
// the first sample.
Points touch_of(Points samples) {
  samples.insert(samples.begin(), samples.front());
  return samples;
}

// Twenty samples 4 units apart along Y = y, the middle four b units off it (towards larger Y):
// the line fitted through them lies b/5 off the outer ones, and the middle ones 4b/5 from it.
// (Ten would be a hold: all within 2 % of the range of their mean.)
Points bowed(int x0, int y, int b) {
  Points p;
  for (int i = 0; i < 20; ++i) p.push_back({u(x0 + 4 * i), u(y + (i >= 8 && i < 12 ? b : 0))});
  return touch_of(p);
}

std::string session(const Worse& w) {
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {.x_range = range, .y_range = range});
  vpc.keyboard.type_at(2s, "/");
  Time at = 2500ms;
  const auto next = [&at](Time length) {
    const Time start = at;
    at += length + 300ms;
    return start;
  };
  // A hold at (500, 300), 2 units left and right of it: 0.5 mm of jitter.
  Points hold;
  const int j = w.jitter ? 3 : 2;
  for (int i = 0; i < 16; ++i) hold.push_back({u(500 + (i % 2 == 0 ? -j : j)), 300});
  ctl.stroke_at(next(200ms), touch_of(hold));
  // A bow in the middle: 4 units (1 mm) from its line; one unit more of bow makes 4.8.
  ctl.stroke_at(next(250ms), bowed(400, 600, w.bow ? 6 : 5));
  // A bow within 3.5 mm of the top edge: 8 units (2 mm); 8.8 with one unit more.
  ctl.stroke_at(next(250ms), bowed(400, 2, w.edge_bow ? 11 : 10));
  // Across the panel both ways, 4 units a step, to 2 units (0.5 mm) from each end.
  Points across, down;
  for (int x = 2; x <= 998; x += 4) across.push_back({u(x), 500});
  if (w.left_reach) across.front().x = 3;
  for (int y = 2; y <= 998; y += 4) down.push_back({500, u(y)});
  if (w.bottom_reach) down.back().y = 997;
  ctl.stroke_at(next(2600ms), touch_of(across));
  ctl.stroke_at(next(2600ms), touch_of(down));
  // A moving stroke at 60 Hz (16666 us a report: 60.002 Hz); a microsecond more is too slow.
  Points slow;
  for (int i = 0; i < 20; ++i) slow.push_back({u(300 + 4 * i), 800});
  ctl.stroke_at(next(400ms), touch_of(slow), Time{w.rate ? 16667us : 16666us});
  // A stroke with one step of 12 units (3 mm) among steps of 4; 13 is a jump.
  Points jumping;
  for (int i = 0; i < 16; ++i)
    jumping.push_back({u(300 + 4 * i + (i >= 8 ? (w.jump ? 9 : 8) : 0)), 700});
  ctl.stroke_at(next(200ms), touch_of(jumping));
  vpc.keyboard.type_at(at, "\x1b");
  return report_test::run_recorded(vpc);
}

report::Session read(const std::string& text) {
  report::ReadOptions options;
  options.panel_size = panel::PanelSize{250, 250};
  const report::ReadResult r = report::read_capture_text(text, options);
  EXPECT_TRUE(r.session) << r.error;
  return r.session ? *r.session : report::Session{};
}

TEST(ReportCriteria, EachFailsAloneOneUnitBeyondItsLimit) {
  struct Row {
    const char* what;
    Worse worse;
    std::vector<std::string> failing;  // the criteria's keys, and which edge
    double measured;                   // of the first failing one
  };
  const Row rows[] = {
      {"every criterion at its limit", {}, {}, 0},
      {"jitter 3 units", {.jitter = true}, {"stationary jitter"}, 0.75},
      {"a bow of 6 units", {.bow = true}, {"linearity"}, 1.2},
      {"a bow of 11 units near the edge", {.edge_bow = true}, {"linearity near an edge"}, 2.2},
      {"a report 16667 us after the last",
       {.rate = true},
       {"report rate while moving"},
       1e6 / 16667},
      {"the left end missed by 3 units",
       {.left_reach = true},
       {"edge reach, left (smallest X)"},
       0.75},
      {"the bottom end missed by 3 units",
       {.bottom_reach = true},
       {"edge reach, bottom (largest Y)"},
       0.75},
      {"a step of 13 units", {.jump = true}, {"jump within a stroke"}, 3.25},
  };
  const report::Criteria hid = report::hid_criteria();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test_support::WorkDir dir(test_support::tolerances_12_12);
    const report::Session s = read(session(row.worse));
    const report::Figures f =
        report::compute_figures(s, {.require_coverage = {}, .criteria = &hid});
    ASSERT_EQ(f.criteria.size(), 9u);
    std::vector<std::string> failing;
    for (const report::CriterionResult& c : f.criteria) {
      EXPECT_TRUE(c.measured) << c.name << ": " << c.why_not_measured;
      if (!c.pass) failing.push_back(c.name);
      if (!c.pass && failing.size() == 1 && c.measured) {
        EXPECT_NEAR(*c.measured, row.measured, 1e-6) << c.name;
      }
      // At the limit passes: every criterion of the first row sits on it.
      if (row.failing.empty() && c.measured && c.key != "rate") {
        EXPECT_NEAR(*c.measured, c.limit, 1e-6) << c.name;
      }
    }
    EXPECT_EQ(failing, row.failing);
    EXPECT_EQ(f.verdict, row.failing.empty() ? report::Verdict::pass : report::Verdict::fail)
        << f.verdict_reason;
  }
}

// Every output lists each criterion with its limit, what was measured, and its verdict.
TEST(ReportCriteria, EveryOutputListsThemAndAFileOfTheSameFormJudgesAlike) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  const report::Session s = read(session({.bow = true}));
  std::string why;
  const std::optional<report::Criteria> file =
      report::parse_criteria("# the bench's own\nlinearity 1.5   # mm\n\njump 3\n", why);
  ASSERT_TRUE(file) << why;
  const report::Figures f =
      report::compute_figures(s, {.require_coverage = {}, .criteria = &*file});
  ASSERT_EQ(f.criteria.size(), 2u);             // only those the file names
  EXPECT_EQ(f.verdict, report::Verdict::pass);  // 1.2 mm is within 1.5

  const report::Criteria hid = report::hid_criteria();
  const report::Figures h = report::compute_figures(s, {.require_coverage = {}, .criteria = &hid});
  const std::string table = report_test::printed(s, h);
  for (const char* expected :
       {"criteria    hid, in mm on the panel",
        "  linearity                       <= 1 mm    1.20 mm (stroke 2)", " FAIL\n",
        "  report rate while moving        >= 60 Hz   60.0 Hz (stroke 6)",
        "FAIL  criteria hid not met: linearity\n"}) {
    EXPECT_NE(table.find(expected), std::string::npos) << expected << "\n" << table;
  }
  const nlohmann::json j = nlohmann::json::parse(report::json_report("capture.txt", s, h));
  EXPECT_EQ(j["criteria"]["name"], "hid");
  ASSERT_EQ(j["criteria"]["items"].size(), 9u);
  EXPECT_EQ(j["criteria"]["items"][1]["key"], "linearity");
  EXPECT_EQ(j["criteria"]["items"][1]["measured"], 1.2);
  EXPECT_EQ(j["criteria"]["items"][1]["limit"], 1);
  EXPECT_EQ(j["criteria"]["items"][1]["stroke"], 2);
  EXPECT_EQ(j["criteria"]["items"][1]["verdict"], "fail");
  EXPECT_EQ(j["verdict"], "fail");
}

TEST(ReportCriteria, AFileThatIsNoneSaysWhereAndWhy) {
  struct Row {
    const char* text;
    const char* error;
  };
  const Row rows[] = {
      {"", "no criterion in it"},
      {"# nothing\n\n", "no criterion in it"},
      {"jitter 0.5\nflatness 2\n",
       "line 2: no such criterion; a line is one of jitter, linearity, linearity-edge, rate, "
       "edge-reach or jump and its limit, e.g. jitter 0.5"},
      {"jitter\n", "line 1: jitter wants one limit above 0, e.g. jitter 0.5"},
      {"rate 0\n", "line 1: rate wants one limit above 0, e.g. rate 60"},
      {"jump 3 mm\n", "line 1: jump wants one limit above 0, e.g. jump 0.5"},
      {"jump -3\n", "line 1: jump wants one limit above 0, e.g. jump 0.5"},
      {"jump 3\r\njump 4\n", "line 2: jump is given twice"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string why;
    EXPECT_FALSE(report::parse_criteria(row.text, why));
    EXPECT_EQ(why, row.error);
  }
  std::string why;
  const auto windows = report::parse_criteria("edge-reach 0.5\r\nrate 60\r\n", why);
  ASSERT_TRUE(windows) << why;
  EXPECT_EQ(windows->edge_reach_mm, 0.5);
  EXPECT_EQ(windows->min_rate_hz, 60);
  EXPECT_FALSE(windows->jitter_mm);
}

}  // namespace
