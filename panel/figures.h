#pragma once
// The figures of a calibration: for every target the point taken, its error before
// calibration (against the plain full-range mapping, u' = u, v' = v) and after, and the
// leave-one-out error (the target predicted by the fit of all the others: the honest figure
// for touches the fit never saw); over all targets the mean, RMS, largest and 95th-percentile
// error of each. Errors are distances in controller units; see panel/millimetres.h for
// millimetres.

#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "panel/fit.h"

namespace panel {

inline constexpr double no_figure = std::numeric_limits<double>::quiet_NaN();

// The controller's coordinate range, as its handshake gave it.
struct Ranges {
  int x_range = 1024;
  int y_range = 1024;

  int larger() const { return x_range > y_range ? x_range : y_range; }
};

// A target and the point taken for it.
struct TakenPoint {
  Point target;  // fractions of the width and of the height
  Point raw;     // the touch, in controller units
};

// Raw controller units over the ranges, and back.
Point normalised(Point raw, Ranges ranges);
Point in_units(Point normalised_point, Ranges ranges);

// One target's figures. The errors are vectors from the target to where the touch lands, in
// controller units, so that they can be drawn and turned into millimetres; leave_one_out is
// NaN when the other targets cannot be fitted.
struct TargetFigures {
  TakenPoint point;
  Point before;
  Point after;
  Point leave_one_out;
};

struct Summary {
  double mean = no_figure;
  double rms = no_figure;
  double largest = no_figure;
  double p95 = no_figure;  // nearest rank: the smallest value at or above 95 % of them
};

// The summary of a set of distances; NaN values are left out, and an empty set is all NaN.
Summary summarise(std::span<const double> distances);

inline double length(Point v) {
  return std::hypot(v.x, v.y);
}

struct CalibrationFigures {
  Fit fit;
  std::vector<TargetFigures> targets;  // in the order taken
  Summary before;
  Summary after;          // NaN unless fitted
  Summary leave_one_out;  // NaN unless fitted
};

CalibrationFigures calibrate(std::span<const TakenPoint> points, Ranges ranges);

// Where the fit of the points so far expects a touch aimed at `target`, in controller units;
// false when they cannot be fitted.
bool expected_raw(std::span<const TakenPoint> points, Ranges ranges, Point target, Point& raw);

// The verdict: every target's leave-one-out error within the limit (controller units). A set
// that cannot be fitted fails.
bool passes(const CalibrationFigures& figures, double limit_units);

// The limit when none is asked: 1 % of the larger range.
inline double default_limit_units(Ranges ranges) {
  return 0.01 * ranges.larger();
}

}  // namespace panel
