#pragma once
// The controller's byte stream turned into messages: the five-byte absolute report (touch
// report or controller reply), the three-byte relative report and the one-byte clear command.

#include <cstdint>

#include "controller/link.h"

namespace controller {

// Takes at most one byte from the ring (a relative report is taken whole) and returns what it
// completed: report_none, report_reply (status CFh), report_relative (rel_dx, rel_dy set) or a
// touch report's status byte C0h to CEh. x and y are written only for a complete absolute
// report. A clear command is handed to the program's on_clear (touchtest wipes its drawing
// area, or during free drawing the whole screen).
ReportKind read_report(Link& link, int16_t& x, int16_t& y);

// How long the decoder waits for each further byte of a relative report.
inline constexpr int64_t relative_byte_wait_us = 50'000;

// --- the wire format alone, byte by byte: no ring, no clock, no screen -----------------------
//
// read_report is these steps over the receive ring; touchreport runs them over the bytes of a
// capture, so that both read the controller's stream alike.

// What one byte taken while no relative report is being collected amounts to.
enum class ByteMeaning : uint8_t {
  report_part,  // a byte of an absolute report that is not complete yet
  report,       // the fifth byte of an absolute report: kind, x and y hold it
  relative,     // the first byte of a relative report: two more bytes follow
  clear,        // the clear command
  stray,        // a byte that starts no message: dropped
};

struct DecodedByte {
  ByteMeaning meaning = ByteMeaning::stray;
  ReportKind kind = report_none;  // report_reply or the touch report's status byte
  int16_t x = 0;
  int16_t y = 0;
};

// Takes one byte into the decoder's state. A relative report's first byte sets the high bits
// of rel_dx and rel_dy; add_relative_byte then takes its two further bytes.
DecodedByte decode_byte(Decoder& d, uint8_t b);
// The second (index 1, X) or third (index 2, Y) byte of a relative report, added to its
// movement modulo 256.
void add_relative_byte(Decoder& d, int index, uint8_t b);

}  // namespace controller
