#pragma once
// The H and V tolerances of the Linear test, kept in ts.def in the current directory: read at
// start-up, and a value typed on the screen written back.

#include <cstdint>

#include "controller/tolerance_fields.h"
#include "touchtest/touchtest.h"

namespace touchtest {

inline constexpr const char* tolerance_file = "ts.def";
inline constexpr const char* tolerance_file_missing =
    "ts.def is not found, press ENTER to continue";

// The tolerances at start-up, in the start-up text mode: those the logbook gives (a replay's,
// and ts.def is then neither read nor written), else load_tolerances. The logbook is told
// which are in force.
void start_tolerances(Touchtest& t);
// Reads ts.def once at start-up; when it cannot be opened, says so, waits for a key and takes
// 12 and 12.
void load_tolerances(Touchtest& t);
// Writes a value into its field of ts.def, or makes the file with both values in force when
// there is none. A value that could not be stored stays in force for this run, and the
// console reports it outside the screen.
void store_tolerance(Touchtest& t, Axis which, int16_t value);

}  // namespace touchtest
