#pragma once
// The on-screen entry of a new H or V tolerance.

#include "touchtest/touchtest.h"

namespace touchtest {

// The entry of a new value for the H or V key; writes it back to ts.def unless the logbook
// gave the tolerances, and tells the logbook.
// Returns Flow::quit only when the program was asked to end during the entry.
Flow edit_tolerance(Touchtest& t, Axis which);

}  // namespace touchtest
