#pragma once
// The targets: an N × N grid, target (i, j) centred at the fraction m + (1 − 2m)·i/(N − 1) of
// the width and m + (1 − 2m)·j/(N − 1) of the height, m the margin. The four corners come
// first (top left, top right, bottom right, bottom left), then the others row by row from the
// top left, each row from left to right.

#include <vector>

#include "panel/fit.h"

namespace touchcal {

std::vector<panel::Point> grid_targets(int grid, double margin_percent);

// A fraction of the screen as the pixel it falls on (nearest; halves to the larger).
int pixel_of(double fraction, int size);

}  // namespace touchcal
