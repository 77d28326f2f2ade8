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
// The bottom edge of the status bar (48.0 in mode 18), formed with 0.1 as a 32-bit float
// (48.0000007), as the free-drawing pen's bounds test compares it.
double status_bottom(const ScreenLayout& layout);
// A screen coordinate from a real number: truncated toward zero; beyond 16 bits it stands at
// the nearest end (where drawing clips it) instead of wrapping round to the other side.
int16_t screen_coordinate(double v);
// The graphics mode setup_screen chooses for an adapter code: 8 for Hercules (32), else 18.
int16_t video_mode_for(int16_t adapter);

}  // namespace touchtest
