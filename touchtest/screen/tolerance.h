#pragma once
// The H and V tolerances of the Linear test, kept in ts.def in the current directory.

#include "touchtest/touchtest.h"

namespace touchtest {

inline constexpr const char* tolerance_file = "ts.def";

// Reads ts.def once at start-up, in the start-up text mode; when it cannot be opened, says so,
// waits for a key and takes 12 and 12.
void load_tolerances(Touchtest& t);
// The on-screen entry of a new value for the H or V key; writes it back to ts.def.
// Returns Flow::quit only when the program was asked to end during the entry.
Flow edit_tolerance(Touchtest& t, Axis which);
// Writes a value into its field of ts.def; never creates the file. A value that could not be
// stored stays in force for this run, and the console reports it outside the screen.
void store_tolerance(Touchtest& t, Axis which, int16_t value);

}  // namespace touchtest
