#pragma once
// Relative strokes with their own pen, and the free-drawing screen (keys F and O).

#include "touchtest/touchtest.h"

namespace touchtest {

// Draws the last relative move (rel_dx, rel_dy) from the pen, keeping the pen in bounds.
void relative_stroke(Touchtest& t);
// The free-drawing screen's empty picture: the whole screen black with a white frame at its
// edge; leaves the drawing colour at 2.
void wipe_full_screen(Touchtest& t);
// The free-drawing screen; returns Flow::go_on on O or o, Flow::quit on Esc.
Flow free_drawing(Touchtest& t);
// Keys F and f: free drawing, then the test screen rebuilt with the status line.
Flow enter_free_drawing(Touchtest& t);

}  // namespace touchtest
