// touchreport reading a touchcal capture: its figures are touchcal's, as touchcal's JSON gives
// them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/capture/format.h"
#include "platform/capture/recorder.h"
#include "platform/capture/session_events.h"
#include "report/figures.h"
#include "report/json_report.h"
#include "report/page.h"
#include "report/session.h"
#include "report/text.h"
#include "tests/touchcal/touchcal_run.h"

namespace touchcal_test {
namespace {

using nlohmann::json;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TouchcalCaptureReport, GivesTouchcalsFigures) {
  TouchcalRun run({.rotate_deg = 2,
                   .scale_x = 0.92,
                   .scale_y = 1.05,
                   .offset_x = 30,
                   .offset_y = -20,
                   .noise_sigma = 2},
                  {.x_range = 1024, .y_range = 1024});
  run.settings.json_file = (run.dir.path() / "panel.json").string();
  run.touch_every_target();
  run.key_after("\x1b");
  const std::string capture_path = (run.dir.path() / "capture.txt").string();
  {
    capture::Recorder recorder([&run] { return run.vpc.now().count(); });
    ASSERT_TRUE(recorder.open(capture_path, {}, capture::format_version));
    capture::record_start(recorder, "touchcal", "1.0", 1798080855, run.vpc.video().adapter());
    capture::RecordedPc recorded(run.vpc.platform(), recorder);
    const auto result = touchcal::run_touchcal(recorded.pc(), run.settings);
    ASSERT_TRUE(result.completed);
    recorder.flush();
  }
  const json want = json::parse(read_text(run.settings.json_file));

  const report::ReadResult read = report::read_capture(capture_path);
  ASSERT_TRUE(read.session) << read.error;
  ASSERT_TRUE(read.session->calibration);
  const report::Figures figures = report::compute_figures(*read.session);
  const json got = json::parse(report::json_report("capture.txt", *read.session, figures));
  // Every figure: the matrix, each target's errors, the summaries, the limit and the verdict.
  EXPECT_EQ(got["calibration"]["touchcal"], want);
  EXPECT_TRUE(got["calibration"]["default_limit"]);
  EXPECT_EQ(read.session->calibration->figures.targets.size(), 25u);

  // The text names the verdict and says the limit is touchcal's default.
  const std::string text = report::calibration_text(*read.session->calibration);
  EXPECT_NE(text.find("verdict: " + want["verdict"].get<std::string>()), std::string::npos) << text;
  EXPECT_NE(text.find("touchcal's default"), std::string::npos) << text;

  const report::Page pdf =
      report::render_page(report::PageFormat::pdf, "capture.txt", *read.session, figures);
  EXPECT_EQ(pdf.error, "");
  EXPECT_EQ(pdf.bytes.substr(0, 5), "%PDF-");
}

}  // namespace
}  // namespace touchcal_test
