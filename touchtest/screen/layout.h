#pragma once
// The screen's three framed regions (status bar, drawing area, legend panel) and the legend.

#include "touchtest/touchtest.h"

namespace touchtest {

// Sets the adapter's graphics mode, fills ScreenLayout, draws the frames and the legend.
void setup_screen(Touchtest& t);
// Wipes the drawing area to black, redraws its border, leaves the drawing colour at 2.
void clear_drawing_area(Touchtest& t);

// The right edge of the drawing area (560.0 in mode 18).
double drawing_right(const ScreenLayout& layout);
// The bottom edge of the status bar (48.0 in mode 18).
double status_bottom(const ScreenLayout& layout);

}  // namespace touchtest
