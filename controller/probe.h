#pragma once
// Finding a touch controller and identifying it, as steps without a screen. touchtest draws
// its status line and error screen around them; a program with no screen at all calls them
// the same way. Every wait is on the PC's clock, every byte goes through the link's port and
// ring, and each step stops where it stands once the program has been asked to end
// (console.quit_requested()).
//
// A program with a window or without one:
//
//   controller::Link link(machine);                   // any pc::Pc: the host's or a VirtualPc
//   controller::Probe probe = controller::probe_port(link, pc::com1);
//   if (!probe.found) return no_controller();        // the port is released again
//   controller::Identity id = controller::handshake(link, probe);
//   if (id.ended) return quit();                     // asked to end meanwhile
//   show(id.version_major, id.version_minor, id.x_range, id.y_range);
//   for (;;) {                                       // the port stays hooked: reports follow
//     int16_t x, y;
//     const controller::ReportKind kind = controller::read_report(link, x, y);
//     ...
//   }
//   controller::port_close(link);
//
// find_controller(link) probes COM1 and then COM2, as touchtest does.

#include <cstdint>

#include "controller/link.h"

namespace controller {

// The probe's and the handshake's commands to the controller, one byte each.
inline constexpr uint8_t cmd_init = 'I';
inline constexpr uint8_t cmd_quiet = 'Q';
inline constexpr uint8_t cmd_range = 'R';
inline constexpr uint8_t cmd_version = 'V';
inline constexpr uint8_t cmd_c = 'C';
inline constexpr uint8_t cmd_s = 'S';
inline constexpr uint8_t cmd_a = 'A';

// The controller's sign that its 1200-baud phase is over.
inline constexpr uint8_t ready_byte = 0x09;

// The polls for a reply: one read_report each, poll_interval_ms after each one that completed
// nothing; range_polls for the reply to R, reply_polls for those to V and C.
inline constexpr int range_polls = 60;
inline constexpr int reply_polls = 50;
inline constexpr uint16_t poll_interval_ms = 20;
// The pause after I, after the handshake's Q, and around the line changes.
inline constexpr uint16_t settle_ms = 100;
// How long DTR and RTS stay off in each pulse of the modem lines.
inline constexpr uint16_t modem_pulse_ms = 200;
// How long the handshake waits for the controller's 09h after DTR and RTS come on.
inline constexpr uint32_t wait_for_ready_ms = 2000;

// What the probe of one port found.
struct Probe {
  bool found = false;
  PortIndex port = pc::com1;  // the port probed
  // The coordinate range the controller answered with (found only).
  int16_t x_range = 0;
  int16_t y_range = 0;
};

// Opens `port` at 9600 8N1, sends I, waits 100 ms, sends Q and R and polls for the range
// reply (60 polls, 20 ms after each that completed nothing; touch reports count as nothing).
// Found: the port stays hooked for the handshake. Not found, also when the program was asked
// to end: the port is released. The ring and the decoder are taken as they stand: empty for a
// fresh link; after another port, forget_received() first.
Probe probe_port(Link& link, PortIndex port);

// COM1, then (unless the program was asked to end) COM2 after forget_received().
Probe find_controller(Link& link);

// Empties the ring and drops a half-read report. Only while no port is hooked, so that what
// one port left can neither use up the next one's polls nor complete a reply it never sent.
void forget_received(Link& link);

// What the handshake learnt of the controller that a probe found.
struct Identity {
  // The program was asked to end during it: the rest was not sent, and the port is left
  // hooked as it stood (port_close releases it).
  bool ended = false;
  bool ready_seen = false;        // the 09h came within wait_for_ready_ms
  bool version_answered = false;  // the V command got its reply
  int16_t version_major = 0;      // 0.0 when it did not
  int16_t version_minor = 0;
  PortIndex port = pc::com1;  // the probe's
  int16_t x_range = 0;
  int16_t y_range = 0;
};

// The handshake on the port the probe found, still hooked: Q and the ring emptied; the
// 1200-baud phase (7N1, DTR and RTS off for 200 ms, then on, and the 09h awaited); 9600 8N1
// again; V for the firmware version, C, S and A, and the modem lines pulsed once more. The
// port stays hooked with DTR and RTS on, and the controller reports touches from then on.
// Only the end of the program stops it early: a controller that does not answer V or C is
// still identified, with version 0.0.
Identity handshake(Link& link, const Probe& probe);

}  // namespace controller
