#pragma once
// The controller link's records: the receive ring and the hooked port, the report decoder's
// state, and the PC they run on. The link's steps (serial_port.h, report_decoder.h,
// controller.h) take a Link and nothing of any screen, so that a program with a window and
// one without can both find a controller, identify it and read its reports.

#include <cstdint>

#include "platform/pc.h"

namespace controller {

using pc::PortIndex;

// --- serial_port: the receive ring and the hooked port ---------------------------------------

inline constexpr int16_t ring_size = 5000;

// Received bytes. ring_head is advanced only by receive_interrupt, ring_tail only by
// ring_get; the ring is empty when they are equal, so at most 4999 bytes wait.
struct ReceiveRing {
  uint8_t data[ring_size] = {};
  int16_t ring_head = 0;
  int16_t ring_tail = 0;
};

struct SerialPort {
  ReceiveRing ring;
  bool hooked = false;   // a port's interrupt is hooked (port_open done, port_close not yet)
  uint32_t dropped = 0;  // bytes dropped because the ring was full
};

// --- report_decoder ------------------------------------------------------------------------

// One decoded controller message; see read_report.
using ReportKind = int16_t;
inline constexpr ReportKind report_none = 0;
inline constexpr ReportKind report_reply = 3;
inline constexpr ReportKind report_relative = 11;

// A touch report's kind is its status byte: bits 7 and 6 set; bit 1 while the screen is
// touched (a sample); the low four bits all clear in the report that ends the touch.
inline constexpr bool is_touch_report(ReportKind kind) {
  return (kind & 0xC0) == 0xC0;
}
inline constexpr bool is_touch_sample(ReportKind status) {
  return (status & 0x02) != 0;
}
inline constexpr bool ends_touch(ReportKind status) {
  return (status & 0x0F) == 0;
}

struct Decoder {
  uint8_t report_bytes[5] = {};
  int16_t report_count = 0;
  int8_t rel_dx = 0;
  int8_t rel_dy = 0;
};

// --- the whole link ----------------------------------------------------------------------------

struct Link {
  explicit Link(pc::Pc& machine) : pc(machine) {}

  pc::Pc& pc;
  SerialPort port;
  Decoder decoder;
  // The port that port_open hooked last: the one that port_close releases and send_byte uses.
  PortIndex port_index = pc::com1;
  // What the program does with the controller's clear command (read_report meets it);
  // nullptr: nothing.
  void (*on_clear)(Link& link) = nullptr;
};

}  // namespace controller
