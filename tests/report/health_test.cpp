// The wire's health, each fault counted apart: a report cut short on the wire and the
// decoder's resynchronisation after it, a report beyond the controller's range, a jump within
// a stroke, and the recording's own losses.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devices/touch_controller.h"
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

struct Faults {
  bool cut = false;
  bool out_of_range = false;
  bool jump = false;
};

// A Linear session of one clean stroke and, each when asked, a report that lost its last byte
// on the wire, a touch beyond the 1024-unit range, a stroke with one step six times its pace.
std::string session_with(const Faults& faults) {
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  vpc.keyboard.type_at(2s, "/");
  Points clean = {{100, 500}};
  for (int i = 0; i < 20; ++i) clean.push_back({static_cast<uint16_t>(100 + 10 * i), 500});
  ctl.stroke_at(2500ms, clean);
  if (faults.cut) {
    // X = Y = 300: bytes 02h 2Ch, which start no message once out of step. The first report
    // lost its last byte: the decoder takes the second one's first byte into it, and the rest
    // of the second is stray until the release report brings it back in step.
    ctl.bytes_at(3500ms, {0xC2, 0x02, 0x2C, 0x02});
    ctl.bytes_at(3510ms, {0xC2, 0x02, 0x2C, 0x02, 0x2C});
    ctl.touch_at(3520ms, 0x00, 300, 300);
  }
  if (faults.out_of_range) ctl.stroke_at(4000ms, {{500, 500}, {1100, 1474}});
  if (faults.jump) {
    Points jumping = {{100, 700}};
    for (int i = 0; i < 20; ++i)
      jumping.push_back({static_cast<uint16_t>(100 + 10 * i + (i >= 10 ? 50 : 0)), 700});
    ctl.stroke_at(4500ms, jumping);
  }
  vpc.keyboard.type_at(6s, "\x1b");
  return report_test::run_recorded(vpc);
}

using report_test::printed;

TEST(ReportHealth, EachFaultOfTheLineIsCountedApart) {
  struct Row {
    const char* what;
    Faults faults;
    uint64_t cut, resynchronised, out_of_range, jumps, stray;
  };
  const Row rows[] = {
      {"a clean line", {}, 0, 0, 0, 0, 0},
      {"a byte lost", {.cut = true}, 1, 1, 0, 0, 4},
      // The touch-down beyond the range, and its release report at the same place.
      {"a report beyond the range", {.out_of_range = true}, 0, 0, 2, 0, 0},
      {"a jump", {.jump = true}, 0, 0, 0, 1, 0},
      {"all of them", {true, true, true}, 1, 1, 2, 1, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test_support::WorkDir dir(test_support::tolerances_12_12);
    std::string text = session_with(row.faults);
    // And the recording's own losses, apart from the line's.
    text += "   9000000 COM1 lost 3\n";
    const report::ReadResult read = report::read_capture_text(text);
    ASSERT_TRUE(read.session) << read.error;
    const report::Session& s = *read.session;
    const report::Figures f = report::compute_figures(s);
    EXPECT_EQ(s.wire.cut_reports, row.cut);
    EXPECT_EQ(s.wire.resynchronised, row.resynchronised);
    EXPECT_EQ(s.wire.out_of_range, row.out_of_range);
    EXPECT_EQ(f.jumps, row.jumps);
    EXPECT_EQ(s.wire.stray, row.stray);
    EXPECT_EQ(s.wire.lost, 3u);

    const std::string table = printed(s, f);
    char faults[200];
    std::snprintf(
        faults, sizeof faults, "faults      %llu report%s cut, %llu resynchronisation%s, ",
        static_cast<unsigned long long>(row.cut), row.cut == 1 ? "" : "s",
        static_cast<unsigned long long>(row.resynchronised), row.resynchronised == 1 ? "" : "s");
    EXPECT_NE(table.find(faults), std::string::npos) << table;
    EXPECT_NE(table.find(", 3 events lost by the recording\n"), std::string::npos) << table;
    const nlohmann::json j = nlohmann::json::parse(report::json_report("capture.txt", s, f));
    EXPECT_EQ(j["wire"]["cut_reports"], row.cut);
    EXPECT_EQ(j["wire"]["resynchronised"], row.resynchronised);
    EXPECT_EQ(j["wire"]["out_of_range"], row.out_of_range);
    EXPECT_EQ(j["wire"]["jumps"], row.jumps);
    EXPECT_EQ(j["wire"]["jump_over_units"], 10.24);
    EXPECT_TRUE(j["wire"]["jump_over_mm"].is_null());
  }
}

// A jump stands out from its stroke's pace, the median of its steps between distinct
// positions: a controller that repeats each position until the finger has moved (more than
// half its steps none) moves on in ordinary steps, which are no jumps; a spike out of a still
// finger, out and back, is two; without the panel's size a jump is over 1 % of the range,
// 10.24 units.
TEST(ReportHealth, AJumpStandsOutFromTheStrokesOwnPace) {
  const auto steps_of = [](const std::vector<int>& steps) {
    Points p = {{100, 700}};
    for (const int step : steps) p.push_back({static_cast<uint16_t>(p.back().x + step), 700});
    p.insert(p.begin(), p.front());  // the report the bench passes over
    return p;
  };
  std::vector<int> repeated;  // two repeats, then a step of 20 units, ten times over
  for (int i = 0; i < 10; ++i) repeated.insert(repeated.end(), {0, 0, 20});
  std::vector<int> spike(20, 0);
  spike[9] = 15;
  spike[10] = -15;
  std::vector<int> one_in_steps(20, 10);
  one_in_steps[10] = 60;
  struct Row {
    const char* what;
    std::vector<int> steps;
    uint64_t jumps;
  };
  const Row rows[] = {
      {"ordinary steps between repeated positions", repeated, 0},
      {"steady steps of 12 units, each over 10.24", std::vector<int>(20, 12), 0},
      {"a spike out of a still finger and back", spike, 2},
      {"one step six times the pace", one_in_steps, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test_support::WorkDir dir(test_support::tolerances_12_12);
    sim::VirtualPc vpc;
    auto& ctl = vpc.attach<TouchController>(pc::com1, {});
    vpc.keyboard.type_at(2s, "/");
    ctl.stroke_at(2500ms, steps_of(row.steps));
    vpc.keyboard.type_at(4s, "\x1b");
    const report::ReadResult read = report::read_capture_text(report_test::run_recorded(vpc));
    ASSERT_TRUE(read.session) << read.error;
    const report::Figures f = report::compute_figures(*read.session);
    EXPECT_EQ(f.jumps, row.jumps);
  }
}

}  // namespace
