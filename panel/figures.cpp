#include "panel/figures.h"

#include <algorithm>

namespace panel {

Point normalised(Point raw, Ranges ranges) {
  return {raw.x / ranges.x_range, raw.y / ranges.y_range};
}

Point in_units(Point p, Ranges ranges) {
  return {p.x * ranges.x_range, p.y * ranges.y_range};
}

Summary summarise(std::span<const double> distances) {
  std::vector<double> values;
  for (double d : distances)
    if (!std::isnan(d)) values.push_back(d);
  Summary s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  double sum = 0, squares = 0;
  for (double d : values) sum += d, squares += d * d;
  const double n = static_cast<double>(values.size());
  s.mean = sum / n;
  s.rms = std::sqrt(squares / n);
  s.largest = values.back();
  // Nearest rank: the ceil(0.95 n)-th smallest value.
  size_t rank = (values.size() * 95 + 99) / 100;
  s.p95 = values[std::max<size_t>(rank, 1) - 1];
  return s;
}

namespace {

std::vector<Correspondence> correspondences(std::span<const TakenPoint> points, Ranges ranges,
                                            size_t left_out) {
  std::vector<Correspondence> out;
  out.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i)
    if (i != left_out) out.push_back({normalised(points[i].raw, ranges), points[i].target});
  return out;
}

// From the target to where the touch lands under `matrix`, in controller units.
Point miss(const Matrix& matrix, const TakenPoint& p, Ranges ranges) {
  const Point landed = apply(matrix, normalised(p.raw, ranges));
  return {(landed.x - p.target.x) * ranges.x_range, (landed.y - p.target.y) * ranges.y_range};
}

std::vector<double> lengths(const std::vector<TargetFigures>& targets, Point TargetFigures::*v) {
  std::vector<double> out;
  for (const auto& t : targets) out.push_back(length(t.*v));
  return out;
}

}  // namespace

CalibrationFigures calibrate(std::span<const TakenPoint> points, Ranges ranges) {
  CalibrationFigures figures;
  figures.fit = fit_affine(correspondences(points, ranges, points.size()));
  const bool fitted = figures.fit.status == FitStatus::fitted;
  const Point none{no_figure, no_figure};
  for (size_t i = 0; i < points.size(); ++i) {
    TargetFigures t{points[i], miss(identity_matrix, points[i], ranges), none, none};
    if (fitted) {
      t.after = miss(figures.fit.matrix, points[i], ranges);
      const Fit others = fit_affine(correspondences(points, ranges, i));
      if (others.status == FitStatus::fitted)
        t.leave_one_out = miss(others.matrix, points[i], ranges);
    }
    figures.targets.push_back(t);
  }
  figures.before = summarise(lengths(figures.targets, &TargetFigures::before));
  if (fitted) {
    figures.after = summarise(lengths(figures.targets, &TargetFigures::after));
    figures.leave_one_out = summarise(lengths(figures.targets, &TargetFigures::leave_one_out));
  }
  return figures;
}

bool expected_raw(std::span<const TakenPoint> points, Ranges ranges, Point target, Point& raw) {
  const Fit fit = fit_affine(correspondences(points, ranges, points.size()));
  Matrix inverse;
  if (fit.status != FitStatus::fitted || !invert(fit.matrix, inverse)) return false;
  raw = in_units(apply(inverse, target), ranges);
  return true;
}

bool passes(const CalibrationFigures& figures, double limit_units) {
  if (figures.fit.status != FitStatus::fitted || figures.targets.empty()) return false;
  for (const auto& t : figures.targets) {
    const double e = length(t.leave_one_out);
    // A target the others cannot predict has no honest figure: it does not pass.
    if (std::isnan(e) || e > limit_units) return false;
  }
  return true;
}

}  // namespace panel
