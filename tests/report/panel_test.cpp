// The panel under test: its size in mm and its identity, recorded by touchtest or given to
// touchreport (which wins), in every output; every distance in mm beside controller units.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// A horizontal Linear stroke that strays by 13 units at its middle, and a hold that jitters by
// 4 units, on a panel whose 1024 units a side are 256 x 192 mm: 0.25 mm a unit in X, 0.1875
// in Y.
std::string recorded_session(const capture::PanelDetails& panel) {
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  vpc.keyboard.type_at(2s, "/");
  Points stroke = {{100, 300}, {100, 300}, {150, 300}, {200, 300}, {250, 300},
                   {300, 300}, {350, 306}, {400, 313}, {450, 300}};
  ctl.stroke_at(2500ms, stroke);
  Points hold = {{600, 600}};
  for (int i = 0; i < 3; ++i) {
    for (TouchController::Point p : Points{{597, 600}, {603, 600}, {600, 596}, {600, 604}})
      hold.push_back(p);
  }
  ctl.stroke_at(3500ms, hold);
  vpc.keyboard.type_at(5s, "\x1b");
  report_test::RecordOptions options;
  options.panel = panel;
  return report_test::run_recorded(vpc, options);
}

report::Session read(const std::string& text, const report::ReadOptions& options = {}) {
  const report::ReadResult r = report::read_capture_text(text, options);
  EXPECT_TRUE(r.session) << r.error;
  return r.session ? *r.session : report::Session{};
}

using report_test::printed;

TEST(ReportPanel, TheRecordedSizeGivesEveryDistanceInMillimetres) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  const std::string text =
      recorded_session({"256x192", "SN 4711\\A", "J. M\xC3\xBCller", "cracked\nat #3 \x1B[31m"});
  EXPECT_EQ(text.rfind("touchbench-capture 4\n", 0), 0u);
  const report::Session s = read(text);
  ASSERT_TRUE(s.panel_size);
  EXPECT_EQ(s.panel_source, report::PanelSource::capture);
  EXPECT_DOUBLE_EQ(s.panel_size->width_mm, 256);
  EXPECT_DOUBLE_EQ(s.panel_size->height_mm, 192);
  EXPECT_EQ(s.identity.serial, "SN 4711\\A");
  EXPECT_EQ(s.identity.operator_name, "J. M\xC3\xBCller");
  EXPECT_EQ(s.identity.note, "cracked\nat #3 \x1B[31m");

  const report::Figures f = report::compute_figures(s);
  ASSERT_EQ(f.strokes.size(), 2u);
  const report::StrokeFigures& line = f.strokes[0];
  EXPECT_EQ(s.strokes[0].linear.max_deviation, 13);
  ASSERT_TRUE(line.deviation_mm && line.tolerance_mm);
  EXPECT_DOUBLE_EQ(*line.deviation_mm, 13 * 0.1875);  // a horizontal stroke strays in Y
  EXPECT_DOUBLE_EQ(*line.tolerance_mm, 12 * 0.1875);
  ASSERT_TRUE(line.straightness && line.straightness_mm);
  // Placed on the glass and fitted again: near the units' figure scaled by Y's mm.
  EXPECT_NEAR(line.straightness_mm->max, line.straightness->max * 0.1875, 0.05);
  const report::StrokeFigures& hold = f.strokes[1];
  ASSERT_TRUE(hold.jitter_mm);
  EXPECT_DOUBLE_EQ(hold.jitter_mm->max, 4 * 0.1875);  // the largest spread is in Y
  ASSERT_TRUE(f.worst_jitter_mm);
  EXPECT_DOUBLE_EQ(f.worst_jitter_mm->max, 0.75);

  // Every output: the text (control characters as escapes), the JSON (as given).
  const std::string table = printed(s, f);
  for (const char* expected :
       {"panel       256 x 192 mm (from the capture); 0.2500 x 0.1875 mm per unit\n",
        "serial      SN 4711\\A\n", "operator    J. M\xC3\xBCller\n",
        "note        cracked\\nat #3 \\x1B[31m\n",
        "deviation 13 > V 12 (2.44 mm against 2.25 mm)\n", " dev/tol mm ", "  2.44/2.25 "}) {
    EXPECT_NE(table.find(expected), std::string::npos) << expected << "\n" << table;
  }
  const nlohmann::json j = nlohmann::json::parse(report::json_report("capture.txt", s, f));
  EXPECT_EQ(j["panel"]["width_mm"], 256);
  EXPECT_EQ(j["panel"]["source"], "capture");
  EXPECT_EQ(j["panel"]["mm_per_unit"]["y"], 0.1875);
  EXPECT_EQ(j["identity"]["note"], "cracked\nat #3 \x1B[31m");
  EXPECT_EQ(j["strokes"][0]["linear"]["max_deviation_mm"], 2.438);
  EXPECT_EQ(j["strokes"][0]["linear"]["tolerance_mm"], 2.25);
  EXPECT_EQ(j["strokes"][1]["jitter"]["max_mm"], 0.75);
}

TEST(ReportPanel, TouchreportsOwnOptionsWinOverTheCapture) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  const std::string text = recorded_session({"256x192", "SN 1", "", "recorded"});
  report::ReadOptions options;
  options.panel_size = panel::PanelSize{512, 384};
  options.identity.serial = "SN 2";
  const report::Session s = read(text, options);
  ASSERT_TRUE(s.panel_size);
  EXPECT_EQ(s.panel_source, report::PanelSource::option);
  EXPECT_DOUBLE_EQ(s.panel_size->width_mm, 512);
  EXPECT_EQ(s.identity.serial, "SN 2");
  EXPECT_EQ(s.identity.note, "recorded");  // what the option does not replace stays
  const report::Figures f = report::compute_figures(s);
  EXPECT_DOUBLE_EQ(*f.strokes[0].deviation_mm, 13 * 0.375);
  EXPECT_NE(printed(s, f).find("(from --panel-size)"), std::string::npos);
}

TEST(ReportPanel, WithoutASizeTheFiguresStayInUnitsAndOlderCapturesRead) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  const std::string text = recorded_session({});
  EXPECT_EQ(text.rfind("touchbench-capture 2\n", 0), 0u);
  const report::Session s = read(text);
  EXPECT_FALSE(s.panel_size);
  EXPECT_EQ(s.panel_source, report::PanelSource::none);
  const report::Figures f = report::compute_figures(s);
  EXPECT_FALSE(f.strokes[0].deviation_mm);
  EXPECT_FALSE(f.strokes[0].straightness_mm);
  const std::string table = printed(s, f);
  EXPECT_EQ(table.find("panel "), std::string::npos);
  EXPECT_EQ(table.find(" mm"), std::string::npos);
  const nlohmann::json j = nlohmann::json::parse(report::json_report("capture.txt", s, f));
  EXPECT_TRUE(j["panel"].is_null());
  EXPECT_TRUE(j["identity"]["serial"].is_null());
  EXPECT_TRUE(j["strokes"][0]["linear"]["max_deviation_mm"].is_null());
}

}  // namespace
