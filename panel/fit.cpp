#include "panel/fit.h"

#include <cmath>

namespace panel {

Point apply(const Matrix& matrix, Point p) {
  const auto& m = matrix.m;
  return {m[0] * p.x + m[1] * p.y + m[2], m[3] * p.x + m[4] * p.y + m[5]};
}

bool invert(const Matrix& matrix, Matrix& inverse) {
  const auto& m = matrix.m;
  const double det = m[0] * m[4] - m[1] * m[3];
  const double size = std::fabs(m[0]) + std::fabs(m[1]) + std::fabs(m[3]) + std::fabs(m[4]);
  if (!std::isfinite(det) || size == 0 || std::fabs(det) <= 1e-12 * size * size) return false;
  const double a = m[4] / det, b = -m[1] / det, d = -m[3] / det, e = m[0] / det;
  inverse.m = {a, b, -(a * m[2] + b * m[5]), d, e, -(d * m[2] + e * m[5])};
  return true;
}

Matrix compose(const Matrix& outer, const Matrix& inner) {
  const auto& o = outer.m;
  const auto& i = inner.m;
  return Matrix{{o[0] * i[0] + o[1] * i[3], o[0] * i[1] + o[1] * i[4],
                 o[0] * i[2] + o[1] * i[5] + o[2], o[3] * i[0] + o[4] * i[3],
                 o[3] * i[1] + o[4] * i[4], o[3] * i[2] + o[4] * i[5] + o[5]}};
}

Fit fit_affine(std::span<const Correspondence> points) {
  Fit fit;
  const size_t n = points.size();
  if (n < 3) return fit;

  // Centred sums: the fit of the deviations from the means is the same fit, and it keeps the
  // normal equations well conditioned whatever the offset of the raw points.
  double mu = 0, mv = 0, mtx = 0, mty = 0;
  for (const auto& p : points) {
    mu += p.touched.x;
    mv += p.touched.y;
    mtx += p.target.x;
    mty += p.target.y;
  }
  const double count = static_cast<double>(n);
  mu /= count, mv /= count, mtx /= count, mty /= count;
  double suu = 0, suv = 0, svv = 0, sux = 0, svx = 0, suy = 0, svy = 0;
  for (const auto& p : points) {
    const double du = p.touched.x - mu, dv = p.touched.y - mv;
    const double dx = p.target.x - mtx, dy = p.target.y - mty;
    suu += du * du, suv += du * dv, svv += dv * dv;
    sux += du * dx, svx += dv * dx, suy += du * dy, svy += dv * dy;
  }

  // The spread of the points: the eigenvalues of their scatter matrix. Collinear points have
  // no spread across their line.
  const double half_trace = (suu + svv) / 2;
  const double root = std::sqrt(((suu - svv) / 2) * ((suu - svv) / 2) + suv * suv);
  const double wide = half_trace + root, narrow = half_trace - root;
  if (!std::isfinite(wide) || wide <= 0 || narrow <= 1e-12 * wide) {
    fit.status = FitStatus::collinear;
    return fit;
  }

  const double det = suu * svv - suv * suv;
  const double a = (sux * svv - svx * suv) / det;
  const double b = (svx * suu - sux * suv) / det;
  const double d = (suy * svv - svy * suv) / det;
  const double e = (svy * suu - suy * suv) / det;
  fit.matrix.m = {a, b, mtx - a * mu - b * mv, d, e, mty - d * mu - e * mv};
  fit.status = FitStatus::fitted;
  return fit;
}

}  // namespace panel
