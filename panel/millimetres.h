#pragma once
// Millimetres on the panel: a controller-unit error turned into a distance on the glass when
// the panel's size is known (--panel-size WxH, in millimetres), and the lengths a user types
// ("12", "1.5mm").

#include <optional>
#include <string_view>

#include "panel/figures.h"
#include "panel/numbers.h"

namespace panel {

struct PanelSize {
  double width_mm = 0;
  double height_mm = 0;
};

// "WxH" with W and H positive decimal numbers ("300x225", "304.1x228.5"); nullopt otherwise.
// The decimal mark is a dot whatever the locale.
std::optional<PanelSize> parse_panel_size(std::string_view text);

// A length as typed: a number of controller units, or of millimetres with the suffix "mm".
struct Length {
  double value = 0;
  bool millimetres = false;
};
std::optional<Length> parse_length(std::string_view text);

// A vector in controller units as millimetres on a panel of that size: each axis scaled by
// its own range, since the two ranges may cover different lengths.
Point units_to_mm(Point units, Ranges ranges, PanelSize size);
double distance_mm(Point units, Ranges ranges, PanelSize size);

// The verdict with a limit in millimetres: every target's leave-one-out error, measured on
// the glass, within it. A set that cannot be fitted fails.
bool passes_mm(const CalibrationFigures& figures, double limit_mm, Ranges ranges, PanelSize size);

}  // namespace panel
