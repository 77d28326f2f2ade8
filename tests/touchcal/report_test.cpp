// touchreport reading a touchcal capture: its figures are touchcal's, as touchcal's JSON gives
// them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/capture/format.h"
#include "platform/capture/pc_events.h"
#include "platform/capture/recorder.h"
#include "report/figures/figures.h"
#include "report/figures/read_session.h"
#include "report/outputs/comparison.h"
#include "report/outputs/json_report.h"
#include "report/outputs/page.h"
#include "report/outputs/text.h"
#include "tests/touchcal/touchcal_run.h"

namespace touchcal_test {
namespace {

using nlohmann::json;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// touchcal on a distorted panel, recorded: the capture's text and touchcal's JSON.
struct Recorded {
  std::string capture;
  json touchcal;
  touchcal::Result result;
};

Recorded record(TouchcalRun& run) {
  run.settings.json_file = (run.dir.path() / "panel.json").string();
  const std::string capture_path = (run.dir.path() / "capture.txt").string();
  Recorded out;
  {
    capture::Recorder recorder([&run] { return run.vpc.now().count(); });
    EXPECT_TRUE(recorder.open(capture_path, {}, capture::format_version));
    capture::record_start(recorder, "touchcal", "1.0", 1798080855, run.vpc.video().adapter());
    capture::RecordedPc recorded(run.vpc.platform(), recorder);
    out.result = touchcal::run_touchcal(recorded.pc(), run.settings);
    recorder.flush();
  }
  out.capture = read_text(capture_path);
  if (run.exists("panel.json")) out.touchcal = json::parse(read_text(run.settings.json_file));
  return out;
}

const devices::Distortion noisy{.rotate_deg = 2,
                                .scale_x = 0.92,
                                .scale_y = 1.05,
                                .offset_x = 30,
                                .offset_y = -20,
                                .noise_sigma = 2};

json report_json(const report::ReadResult& read) {
  const report::Figures figures = report::compute_figures(*read.session);
  return json::parse(report::json_report("capture.txt", *read.session, figures));
}

TEST(TouchcalCaptureReport, GivesTouchcalsFigures) {
  TouchcalRun run(noisy, {.x_range = 1024, .y_range = 1024});
  run.touch_every_target();
  run.key_after("\x1b");
  const Recorded recorded = record(run);
  ASSERT_TRUE(recorded.result.completed);
  const json& want = recorded.touchcal;

  const report::ReadResult read = report::read_capture_text(recorded.capture);
  ASSERT_TRUE(read.session) << read.error;
  ASSERT_TRUE(read.session->calibration);
  const report::Figures figures = report::compute_figures(*read.session);
  const json got = json::parse(report::json_report("capture.txt", *read.session, figures));
  // Every figure: the matrix, each target's errors, the summaries, the limit and the verdict.
  EXPECT_EQ(got["calibration"]["touchcal"], want);
  EXPECT_EQ(got["calibration"]["limit_source"], "capture");
  EXPECT_FALSE(got["calibration"]["default_limit"]);
  EXPECT_TRUE(got["calibration"]["complete"]);
  EXPECT_EQ(read.session->calibration->figures.targets.size(), 25u);
  // The session's verdict is the calibration's.
  EXPECT_EQ(got["verdict"], want["verdict"] == "PASS" ? "pass" : "fail");
  EXPECT_EQ(figures.verdict, recorded.result.pass ? report::Verdict::pass : report::Verdict::fail);

  // The text names the verdict and where the limit came from.
  const std::string text = report::calibration_text(*read.session->calibration);
  EXPECT_NE(text.find("verdict: " + want["verdict"].get<std::string>()), std::string::npos) << text;
  EXPECT_NE(text.find("10.24 units (touchcal's, from the capture)"), std::string::npos) << text;

  const report::Page pdf =
      report::render_page(report::PageFormat::pdf, "capture.txt", *read.session, figures);
  EXPECT_EQ(pdf.error, "");
  EXPECT_EQ(pdf.bytes.substr(0, 5), "%PDF-");
}

// The limit touchcal judged by, in units or mm, travels in the capture; a capture made before
// the limit was recorded is judged by touchcal's default, and says so; touchreport's own limit
// wins over both.
TEST(TouchcalCaptureReport, JudgesByTheLimitTouchcalJudgedBy) {
  struct Case {
    const char* name;
    std::optional<panel::Length> accuracy;  // touchcal's
    bool pass;                              // touchcal's verdict
    std::optional<double> units, mm;        // the limit in touchcal's JSON
  };
  const Case cases[] = {
      {"units, failing", panel::Length{0.05, false}, false, 0.05, std::nullopt},
      {"units, generous", panel::Length{40, false}, true, 40, std::nullopt},
      {"mm, failing", panel::Length{0.01, true}, false, std::nullopt, 0.01},
      {"mm, passing", panel::Length{2, true}, true, std::nullopt, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TouchcalRun run(noisy);
    run.settings.panel = panel::PanelSize{300, 225};
    run.settings.accuracy = c.accuracy;
    run.touch_every_target();
    run.key_after("\x1b");
    const Recorded recorded = record(run);
    ASSERT_TRUE(recorded.result.completed);
    EXPECT_EQ(recorded.result.pass, c.pass);
    EXPECT_EQ(recorded.touchcal["limit"]["units"], c.units ? json(*c.units) : json(nullptr));
    EXPECT_EQ(recorded.touchcal["limit"]["mm"], c.mm ? json(*c.mm) : json(nullptr));

    const report::ReadResult read = report::read_capture_text(recorded.capture);
    ASSERT_TRUE(read.session) << read.error;
    const json got = report_json(read);
    EXPECT_EQ(got["calibration"]["touchcal"], recorded.touchcal);
    EXPECT_EQ(got["verdict"], c.pass ? "pass" : "fail");
    if (!c.pass) {
      EXPECT_NE(
          got["verdict_reason"].get<std::string>().find("leave-one-out error beyond the limit"),
          std::string::npos)
          << got["verdict_reason"];
    }

    // touchreport --accuracy: a limit no touch meets, and one every touch meets.
    for (const auto& [limit, pass] : {std::pair{panel::Length{1e-4, false}, false},
                                      std::pair{panel::Length{100, true}, true}}) {
      report::ReadOptions options;
      options.accuracy = limit;
      const report::ReadResult mine = report::read_capture_text(recorded.capture, options);
      ASSERT_TRUE(mine.session) << mine.error;
      const json judged = report_json(mine);
      EXPECT_EQ(judged["calibration"]["limit_source"], "option");
      EXPECT_EQ(judged["calibration"]["touchcal"]["verdict"], pass ? "PASS" : "FAIL");
      EXPECT_EQ(judged["verdict"], pass ? "pass" : "fail");
      // The figures do not change with the limit.
      EXPECT_EQ(judged["calibration"]["touchcal"]["summary"], recorded.touchcal["summary"]);
    }
  }
}

// The capture of an earlier touchcal, whose calibration line ends at the panel: touchcal's
// default limit, said to be assumed.
TEST(TouchcalCaptureReport, ACaptureWithoutTheLimitIsJudgedByTheDefaultAssumed) {
  TouchcalRun run(noisy);
  run.settings.accuracy = panel::Length{0.05, false};  // the verdict FAIL, unknown to the reader
  run.touch_every_target();
  run.key_after("\x1b");
  Recorded recorded = record(run);
  ASSERT_FALSE(recorded.result.pass);
  const size_t at = recorded.capture.find(" PC calibration 5 10 - 0.05 5\n");
  ASSERT_NE(at, std::string::npos) << recorded.capture;
  recorded.capture.erase(at + std::strlen(" PC calibration 5 10 -"), std::strlen(" 0.05 5"));

  const report::ReadResult read = report::read_capture_text(recorded.capture);
  ASSERT_TRUE(read.session) << read.error;
  const json got = report_json(read);
  EXPECT_EQ(got["calibration"]["limit_source"], "assumed");
  EXPECT_TRUE(got["calibration"]["default_limit"]);
  EXPECT_EQ(got["calibration"]["touchcal"]["limit"]["units"], 10.24);
  EXPECT_EQ(got["calibration"]["touchcal"]["verdict"], "PASS");
  EXPECT_EQ(got["calibration"]["touchcal"]["matrix"], recorded.touchcal["matrix"]);
  const std::string text = report::calibration_text(*read.session->calibration);
  EXPECT_NE(text.find("10.24 units (assumed: touchcal's default; the capture does not hold"),
            std::string::npos)
      << text;
  const report::Page pdf =
      report::render_page(report::PageFormat::pdf, "capture.txt", *read.session,
                          report::compute_figures(*read.session));
  EXPECT_EQ(pdf.error, "");
}

// A limit in mm needs the panel's size: without one in the capture it is said as a problem,
// and touchreport's --panel-size gives it.
TEST(TouchcalCaptureReport, ALimitInMillimetresNeedsThePanelsSize) {
  TouchcalRun run(noisy);
  run.settings.grid = 3;
  run.touch_every_target();
  run.key_after("\x1b");
  const Recorded recorded = record(run);
  ASSERT_TRUE(recorded.result.completed);

  report::ReadOptions options;
  options.accuracy = panel::Length{1, true};
  const report::ReadResult without = report::read_capture_text(recorded.capture, options);
  ASSERT_TRUE(without.session && without.session->calibration) << without.error;
  EXPECT_NE(without.session->calibration->limit_problem.find("does not hold the panel's size"),
            std::string::npos);

  options.panel_size = panel::PanelSize{300, 225};
  const report::ReadResult with = report::read_capture_text(recorded.capture, options);
  ASSERT_TRUE(with.session && with.session->calibration) << with.error;
  EXPECT_EQ(with.session->calibration->limit_problem, "");
  const json got = report_json(with);
  EXPECT_EQ(got["calibration"]["touchcal"]["limit"]["mm"], 1);
  EXPECT_EQ(got["calibration"]["touchcal"]["panel_size_mm"]["width"], 300);
  EXPECT_EQ(got["verdict"], "pass");
}

// Backspace and R take points back on touchcal's screen; they are no Reset or mode key of the
// bench, so the report keeps one connection and the points touchcal kept.
TEST(TouchcalCaptureReport, BackspaceAndRAreTouchcalsKeys) {
  TouchcalRun run(noisy);
  run.settings.grid = 3;
  // Three points, R, two points and a wild one taken back with Backspace, then all nine.
  run.touch(run.target(0)).touch(run.target(1)).touch(run.target(2));
  run.key_after("R");
  run.touch(run.target(0)).touch(run.target(1)).touch({0.5, 0.5});
  run.key_after("\b");
  for (size_t i = 2; i < run.target_count(); ++i) run.touch(run.target(i));
  run.key_after("\x1b");
  const Recorded recorded = record(run);
  ASSERT_TRUE(recorded.result.completed);

  const report::ReadResult read = report::read_capture_text(recorded.capture);
  ASSERT_TRUE(read.session) << read.error;
  const json got = report_json(read);
  EXPECT_EQ(got["calibration"]["touchcal"], recorded.touchcal);
  EXPECT_EQ(got["connections"].size(), 1u) << got["connections"];
  EXPECT_FALSE(got["connections"][0]["reset"]);
  // Every touch is a stroke of the one connection: 3 + 3 + 7.
  EXPECT_EQ(got["strokes"].size(), 13u);
  for (const auto& stroke : got["strokes"]) EXPECT_EQ(stroke["connection"], 1);
}

// A calibration ended with Esc before its last target: touchcal wrote nothing and gave no
// verdict; neither does the report.
TEST(TouchcalCaptureReport, AnUnfinishedCalibrationHasNoVerdict) {
  TouchcalRun run(noisy);
  run.settings.grid = 3;
  // Six points, Backspace, R, and two points again: touchcal holds two.
  for (size_t i = 0; i < 6; ++i) run.touch(run.target(i));
  run.key_after("\b").key_after("r");
  run.touch(run.target(0)).touch(run.target(1));
  run.key_after("\x1b");
  const Recorded recorded = record(run);
  ASSERT_FALSE(recorded.result.completed);

  const report::ReadResult read = report::read_capture_text(recorded.capture);
  ASSERT_TRUE(read.session) << read.error;
  const json got = report_json(read);
  EXPECT_FALSE(got["calibration"]["complete"]);
  EXPECT_EQ(got["verdict"], "none");
  EXPECT_EQ(got["verdict_reason"], "the calibration ended after 2 of 9 targets");
  EXPECT_EQ(read.session->calibration->figures.targets.size(), 2u);
  EXPECT_NE(got["calibration"]["touchcal"]["verdict"], "PASS");
}

// Beside another capture, a touchcal capture's calibration has its row; two captures without
// one have none.
TEST(TouchcalCaptureReport, ComparedItsCalibrationHasItsRow) {
  TouchcalRun run(noisy, {.x_range = 1024, .y_range = 1024});
  run.touch_every_target();
  run.key_after("\x1b");
  const Recorded recorded = record(run);
  ASSERT_TRUE(recorded.result.completed);
  std::vector<report::Side> sides;
  for (int i = 0; i < 2; ++i) {
    report::ReadResult read = report::read_capture_text(recorded.capture);
    ASSERT_TRUE(read.session) << read.error;
    sides.push_back(report::make_side("capture.txt", std::move(*read.session), {}));
  }
  const auto calibration_row = [](const std::vector<report::Side>& s) {
    for (const report::ComparisonRow& row : report::comparison_rows(s))
      if (row.label == "calibration") return row.cells;
    return std::vector<std::string>{};
  };
  const std::vector<std::string> cells = calibration_row(sides);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].rfind(std::string(recorded.result.pass ? "PASS" : "FAIL") + ", 25 targets, "
                                                                                 "RMS after ",
                           0),
            0u)
      << cells[0];
  sides[1].session.calibration.reset();
  EXPECT_EQ(calibration_row(sides)[1], "-");
  sides[0].session.calibration.reset();
  EXPECT_TRUE(calibration_row(sides).empty());
  const report::Page page = report::render_comparison_page(report::PageFormat::pdf, sides);
  EXPECT_EQ(page.error, "");
}

}  // namespace
}  // namespace touchcal_test
