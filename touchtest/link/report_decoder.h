#pragma once
// The controller's byte stream turned into messages: the five-byte absolute report (touch
// report or controller reply), the three-byte relative report and the one-byte clear command.

#include <cstdint>

#include "touchtest/touchtest.h"

namespace touchtest {

// Takes at most one byte from the ring (a relative report is taken whole) and returns what it
// completed: report_none, report_reply (status CFh), report_relative (rel_dx, rel_dy set) or a
// touch report's status byte C0h to CEh. x and y are written only for a complete absolute
// report. A clear command is carried out here: it wipes the drawing area, or during free
// drawing the whole screen.
ReportKind read_report(Touchtest& t, int16_t& x, int16_t& y);

// How long the decoder waits for each further byte of a relative report.
inline constexpr int64_t relative_byte_wait_us = 50'000;

}  // namespace touchtest
