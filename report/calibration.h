// touchcal's accuracy, from a capture it wrote: the targets shown, the points taken for them,
// and the figures worked out by the same panel functions touchcal uses, so that both agree.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "panel/figures.h"
#include "panel/outputs.h"
#include "platform/capture/format.h"

namespace report {

struct CalibrationReport {
  panel::CalibrationRun run;
  panel::CalibrationFigures figures;
  // The capture does not hold the limit asked: touchcal's default was used.
  bool default_limit = true;
  int targets_shown = 0;  // targets shown in the last calibration, with or without a point
};

// The last calibration in the events, with the controller's ranges; nothing when the capture
// holds no calibration or no point was taken.
std::optional<CalibrationReport> calibration_report(std::span<const capture::Event> events,
                                                    panel::Ranges ranges);

// A few lines for the text report.
std::string calibration_text(const CalibrationReport& report);

}  // namespace report
