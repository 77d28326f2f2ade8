// What the report makes of a whole session: the controller from the handshake, the mode of
// each stroke from the keys, free drawing, the Clear key, tolerance entries and Reset; the
// wire's health; and a version 1 capture, which holds no keys.

#include <gtest/gtest.h>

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
using report::Mode;
using sim::Time;
using namespace std::chrono_literals;
using Points = std::vector<TouchController::Point>;

Points across(uint16_t y, int n = 8) {
  Points points;
  for (int i = 0; i < n; ++i) points.push_back({static_cast<uint16_t>(100 + 30 * i), y});
  return points;
}

// One stroke per step; keys between them.
void mixed_session(sim::VirtualPc& vpc, TouchController& ctl) {
  auto& k = vpc.keyboard;
  ctl.stroke_at(2500ms, across(100));  // Line, the mode of every connection
  k.type_at(3s, "+");
  ctl.stroke_at(3500ms, across(150));  // Cross
  k.type_at(4s, "*");
  ctl.stroke_at(4500ms, across(200));  // Point
  k.type_at(5s, "/");
  ctl.stroke_at(5500ms, across(250));  // Linear
  k.type_at(6s, "F");
  ctl.stroke_at(6500ms, across(300));  // free drawing
  k.type_at(7s, "o");
  ctl.stroke_at(7500ms, across(350));  // Linear again, the mode before free drawing
  // The Clear key in the middle of a touch: the next sample report is passed over, the one
  // after it starts a new stroke.
  ctl.stroke_at(8500ms, across(400, 20));
  k.type_at(8500ms + 95ms, "C");
  // A tolerance entry, and an extended key (Insert, 00h 52h) that is no Reset.
  k.type_at(9s, "V3\r").extended_at(9100ms, 0x52);
  ctl.stroke_at(9500ms, across(450));
  k.type_at(10s, "r");  // Reset: the next connection starts in Line mode
  ctl.stroke_at(12500ms, across(500));
  k.type_at(13s, "\x1b");
}

TEST(ReportSession, ModesFromTheKeys) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(
      pc::com2, {.x_range = 2000, .y_range = 1500, .version = 2 * 128 + 35});
  mixed_session(vpc, ctl);
  const report::ReadResult read = report::read_capture_text(report_test::run_recorded(vpc));
  ASSERT_TRUE(read.session) << read.error;
  const report::Session& s = *read.session;

  EXPECT_EQ(s.format_version, 2);
  EXPECT_EQ(s.program, "touchtest 1.1");
  EXPECT_EQ(s.started, "2026-12-24T02:54:15Z");
  EXPECT_EQ(s.video, "vga");
  EXPECT_TRUE(s.controller.found);
  EXPECT_EQ(s.controller.port, 1);
  EXPECT_TRUE(s.controller.has_version);
  EXPECT_EQ(s.controller.version_major, 2);
  EXPECT_EQ(s.controller.version_minor, 35);
  EXPECT_EQ(s.controller.x_range, 2000);
  EXPECT_EQ(s.controller.y_range, 1500);
  EXPECT_EQ(s.connections, 2);
  EXPECT_EQ(s.v_tolerance, 12);
  ASSERT_EQ(s.tolerance_changes.size(), 1u);
  EXPECT_EQ(s.tolerance_changes[0].value, 3);

  const std::vector<Mode> modes = {Mode::line,   Mode::cross,  Mode::point,  Mode::linear,
                                   Mode::free,   Mode::linear, Mode::linear, Mode::linear,
                                   Mode::linear, Mode::line};
  ASSERT_EQ(s.strokes.size(), modes.size());
  for (size_t i = 0; i < modes.size(); ++i)
    EXPECT_EQ(s.strokes[i].mode, modes[i]) << "stroke " << i + 1;
  // The touch the Clear key cut: its samples before the key, then, after one passed over,
  // the rest as a new stroke that ends with the release.
  const report::Stroke& before = s.strokes[6];
  const report::Stroke& after = s.strokes[7];
  EXPECT_FALSE(before.released);
  EXPECT_TRUE(after.released);
  EXPECT_EQ(before.samples.size() + 1 + after.samples.size(), 19u);
  EXPECT_EQ(report::wall_clock(s, after.samples.front().time_us).substr(0, 20),
            "2026-12-24T02:54:23.");
  // The stroke after the entry is judged against the V typed.
  EXPECT_EQ(s.strokes[8].linear.tolerance, 3);
  EXPECT_EQ(s.strokes[5].linear.tolerance, 12);
}

TEST(ReportSession, AVersionOneCaptureHoldsNoModes) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  ctl.stroke_at(2500ms, across(100));
  ctl.stroke_at(3500ms, across(150));
  vpc.keyboard.type_at(3s, "/").type_at(5s, "\x1b");
  const report::ReadResult read =
      report::read_capture_text(report_test::run_recorded(vpc, {.version = 1}));
  ASSERT_TRUE(read.session) << read.error;
  const report::Session& s = *read.session;
  EXPECT_EQ(s.format_version, 1);
  EXPECT_EQ(s.started, "");
  EXPECT_EQ(report::wall_clock(s, 0), "");
  EXPECT_EQ(s.tolerance_source, report::ToleranceSource::assumed);
  EXPECT_EQ(s.controller.port, 0);
  ASSERT_EQ(s.strokes.size(), 2u);
  for (const report::Stroke& st : s.strokes) {
    EXPECT_EQ(st.mode, Mode::unknown);
    EXPECT_EQ(st.linear.verdict, report::Verdict::pass);
  }
}

// A moment of the session is said in four-digit years only, as ISO 8601 and the JSON schema
// write a time: a session that began in the last second of 9999 has no wall clock after it.
TEST(ReportSession, TheWallClockStopsAtTheLastYearOfFourDigits) {
  report::Session s;
  struct Row {
    std::string started;
    int64_t time_us;
    std::string said;
  };
  const std::vector<Row> rows = {
      {"2026-12-24T02:54:15Z", 5'200'000, "2026-12-24T02:54:20.200Z"},
      {"9999-12-31T23:59:58Z", 1'500'000, "9999-12-31T23:59:59.500Z"},
      {"9999-12-31T23:59:59Z", 1'000'000, ""},
      {"9999-12-31T23:59:59Z", 3'600'000'000, ""},
  };
  for (const Row& row : rows) {
    s.started = row.started;
    EXPECT_EQ(report::wall_clock(s, row.time_us), row.said) << row.started << " " << row.time_us;
  }
}

TEST(ReportSession, TolerancesGivenInsteadOfTheCaptures) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  // Horizontal, straying by 8.
  ctl.stroke_at(
      2500ms, {{100, 300}, {100, 300}, {150, 300}, {200, 300}, {250, 300}, {300, 300}, {350, 308}});
  vpc.keyboard.type_at(2s, "/").type_at(4s, "h30\r").type_at(5s, "\x1b");
  const std::string text = report_test::run_recorded(vpc);
  const report::ReadResult as_recorded = report::read_capture_text(text);
  ASSERT_TRUE(as_recorded.session);
  EXPECT_EQ(as_recorded.session->strokes.at(0).linear.verdict, report::Verdict::pass);
  EXPECT_EQ(as_recorded.session->tolerance_changes.at(0).value, 30);

  // Typed tolerances give way to the ones given, too.
  const report::ReadResult given =
      report::read_capture_text(text, {.tolerances = std::pair{2, 7},
                                       .tolerance_source = report::ToleranceSource::ts_def,
                                       .accuracy = std::nullopt,
                                       .panel_size = {},
                                       .identity = {}});
  ASSERT_TRUE(given.session);
  const report::Session& s = *given.session;
  EXPECT_EQ(s.h_tolerance, 2);
  EXPECT_EQ(s.v_tolerance, 7);
  EXPECT_EQ(s.tolerance_source, report::ToleranceSource::ts_def);
  EXPECT_TRUE(s.tolerance_changes.empty());
  EXPECT_EQ(s.strokes.at(0).linear.verdict, report::Verdict::fail);
  EXPECT_EQ(s.strokes.at(0).linear.tolerance, 7);
  EXPECT_EQ(s.strokes.at(0).linear.max_deviation, 8);
}

TEST(ReportSession, TheWiresHealth) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  ctl.stroke_at(2500ms, across(100, 5));  // 6 reports with the release
  ctl.relative_at(3s, 5, -3).relative_at(3100ms, 1, 1);
  ctl.clear_at(3200ms);  // the clear command and two data bytes that are dropped
  ctl.bytes_at(3300ms, {0x01, 0x85, 0x13});
  vpc.keyboard.type_at(4s, "\x1b");
  const report::ReadResult read = report::read_capture_text(report_test::run_recorded(vpc));
  ASSERT_TRUE(read.session) << read.error;
  const report::Wire& w = read.session->wire;
  EXPECT_EQ(w.reports, 6u);
  EXPECT_EQ(w.relative, 2u);
  EXPECT_EQ(w.clear_commands, 1u);
  EXPECT_EQ(w.stray, 2u + 3u);
  EXPECT_EQ(w.replies, 3u);  // to R, V and C
  uint64_t delivered = 0;
  for (const sim::LineEvent& e : vpc.line(pc::com1).events())
    if (e.kind == sim::LineEventKind::delivered) ++delivered;
  EXPECT_EQ(w.bytes, delivered);
  EXPECT_EQ(w.lost, 0u);
}

TEST(ReportSession, ACaptureWithoutAControllerHasNone) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  sim::VirtualPc vpc;  // nothing attached: both probes fail
  vpc.keyboard.type_at(5s, "\x1b");
  const report::ReadResult read = report::read_capture_text(report_test::run_recorded(vpc));
  ASSERT_TRUE(read.session) << read.error;
  EXPECT_FALSE(read.session->controller.found);
  EXPECT_TRUE(read.session->strokes.empty());
}

}  // namespace
