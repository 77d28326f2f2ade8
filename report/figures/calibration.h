// touchcal's accuracy, from a capture it wrote: the targets shown, the points taken for them,
// and the figures worked out by the same panel functions touchcal uses, so that both agree.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "panel/figures.h"
#include "panel/millimetres.h"
#include "panel/outputs.h"
#include "platform/capture/format.h"

namespace report {

// Where the limit of the verdict came from: the capture (touchcal records the one it judged
// by), touchreport's --accuracy, or touchcal's default, assumed for a capture made before the
// limit was recorded.
enum class LimitSource { capture, option, assumed };
const char* name_of(LimitSource source);

struct CalibrationReport {
  panel::CalibrationRun run;
  panel::CalibrationFigures figures;
  LimitSource limit_source = LimitSource::assumed;
  int targets_shown = 0;  // targets shown in the last calibration, with or without a point
  // Every target of the grid has its point: touchcal came to its verdict. A calibration ended
  // before its last target has no verdict.
  bool complete = false;
  int beyond_limit = 0;  // targets whose leave-one-out error is beyond the limit (or has none)
  // A limit that cannot be used (--accuracy in mm without the panel's size): the
  // verdict is then by the capture's limit, and the program says this and ends in trouble.
  std::string limit_problem;
};

// The last calibration in the events, with the controller's ranges, judged by `accuracy` when
// given, else by the capture's limit, else by touchcal's default, on a panel of `panel_size`
// when given, else of the size the calibration names; nothing when the capture holds no
// calibration.
std::optional<CalibrationReport> calibration_report(
    std::span<const capture::Event> events, panel::Ranges ranges,
    std::optional<panel::Length> accuracy = std::nullopt,
    std::optional<panel::PanelSize> panel_size = std::nullopt);

// Why a calibration does not pass, in a few words; empty for a pass.
std::string calibration_verdict_reason(const CalibrationReport& report);

// A few lines for the text report.
std::string calibration_text(const CalibrationReport& report);

}  // namespace report
