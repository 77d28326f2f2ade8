#include "touchcal/targets.h"

#include <cmath>

namespace touchcal {

std::vector<panel::Point> grid_targets(int grid, double margin_percent) {
  const double m = margin_percent / 100;
  auto at = [&](int i, int j) {
    return panel::Point{m + (1 - 2 * m) * i / (grid - 1), m + (1 - 2 * m) * j / (grid - 1)};
  };
  const int last = grid - 1;
  std::vector<panel::Point> out = {at(0, 0), at(last, 0), at(last, last), at(0, last)};
  for (int j = 0; j < grid; ++j) {
    for (int i = 0; i < grid; ++i) {
      const bool corner = (i == 0 || i == last) && (j == 0 || j == last);
      if (!corner) out.push_back(at(i, j));
    }
  }
  return out;
}

int pixel_of(double fraction, int size) {
  return static_cast<int>(std::floor(fraction * size + 0.5));
}

}  // namespace touchcal
