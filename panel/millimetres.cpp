#include "panel/millimetres.h"

#include <cmath>

namespace panel {

std::optional<PanelSize> parse_panel_size(std::string_view text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = parse_decimal(text.substr(0, x));
  const auto h = parse_decimal(text.substr(x + 1));
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  return PanelSize{*w, *h};
}

std::optional<Length> parse_length(std::string_view text) {
  Length length;
  if (text.size() > 2 && text.substr(text.size() - 2) == "mm") {
    length.millimetres = true;
    text.remove_suffix(2);
  }
  const auto value = parse_decimal(text);
  if (!value || *value <= 0) return std::nullopt;
  length.value = *value;
  return length;
}

Point units_to_mm(Point units, Ranges ranges, PanelSize size) {
  return {units.x * size.width_mm / ranges.x_range, units.y * size.height_mm / ranges.y_range};
}

double distance_mm(Point units, Ranges ranges, PanelSize size) {
  return length(units_to_mm(units, ranges, size));
}

bool passes_mm(const CalibrationFigures& figures, double limit_mm, Ranges ranges, PanelSize size) {
  if (figures.fit.status != FitStatus::fitted || figures.targets.empty()) return false;
  for (const auto& t : figures.targets) {
    const double e = distance_mm(t.leave_one_out, ranges, size);
    if (std::isnan(e) || e > limit_mm) return false;
  }
  return true;
}

}  // namespace panel
