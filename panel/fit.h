#pragma once
// The calibration fit: the affine map, by least squares, from a touch's raw coordinates
// normalised by the controller's ranges (u = x / x_range, v = y / y_range) to the normalised
// position of the target it was aimed at (0 at the top or left edge of the screen, 1 at the
// bottom or right). Its six numbers are those of libinput's calibration matrix:
//
//   u' = a·u + b·v + c
//   v' = d·u + e·v + f
//
// The fit is absolute: it is made from the raw coordinates alone, so a panel calibrated
// twice gives the same numbers whatever was calibrated before.

#include <array>
#include <span>

namespace panel {

// A position in normalised units (a fraction of the width and of the height), or a
// controller position in its units, by context.
struct Point {
  double x = 0;
  double y = 0;
};

// The first two rows of a 3 × 3 matrix whose third row is 0 0 1: {a, b, c, d, e, f}.
struct Matrix {
  std::array<double, 6> m{1, 0, 0, 0, 1, 0};

  double a() const { return m[0]; }
  double b() const { return m[1]; }
  double c() const { return m[2]; }
  double d() const { return m[3]; }
  double e() const { return m[4]; }
  double f() const { return m[5]; }
};

inline constexpr Matrix identity_matrix{};

Point apply(const Matrix& matrix, Point p);

// The map that undoes `matrix`; false when it has none (its 2 × 2 part is singular).
bool invert(const Matrix& matrix, Matrix& inverse);

// The product: apply(compose(outer, inner), p) == apply(outer, apply(inner, p)).
Matrix compose(const Matrix& outer, const Matrix& inner);

// One touch and the target it was aimed at, both normalised.
struct Correspondence {
  Point touched;  // the raw point over the ranges
  Point target;   // the target's fractions of the width and of the height
};

enum class FitStatus {
  fitted,
  too_few,    // fewer than three points: an affine map is not determined
  collinear,  // every point lies on one line (or on one spot): no map can be told from them
};

struct Fit {
  FitStatus status = FitStatus::too_few;
  Matrix matrix;  // the identity unless fitted
};

// The least-squares fit of the correspondences. Points whose spread across the narrower
// direction is below a millionth of that along the wider one count as collinear: such a fit
// would follow the noise, not the panel.
Fit fit_affine(std::span<const Correspondence> points);

}  // namespace panel
