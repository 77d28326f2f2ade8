#include "controller/probe.h"

#include "controller/report_decoder.h"
#include "controller/serial_port.h"

namespace controller {

namespace {

// The program has been asked to end (a signal, the window closed): the probe and the handshake
// stop where they are, so that the way out is taken at once.
bool asked_to_end(Link& link) {
  return link.pc.console.quit_requested();
}

// Polls the decoder for a controller reply: one read_report per poll, 20 ms after each poll
// that did not complete one. Touch reports and relative moves count as failed polls.
bool poll_for_reply(Link& link, int polls, int16_t& x, int16_t& y) {
  for (int i = 0; i < polls && !asked_to_end(link); ++i) {
    if (read_report(link, x, y) == report_reply) return true;
    wait_ms(link, poll_interval_ms);
  }
  return false;
}

// DTR and RTS off for 200 ms, then on; the other modem-control bits stay as read.
void modem_control_pulse(Link& link) {
  pc::SerialLine& line = link.pc.port(link.port_index);
  const auto off = static_cast<uint8_t>(line.modem_control() & ~(pc::mcr_dtr | pc::mcr_rts));
  line.set_modem_control(off);
  wait_ms(link, modem_pulse_ms);
  line.set_modem_control(off | pc::mcr_dtr | pc::mcr_rts);
}

// Discards received bytes up to and including 09h, for at most wait_for_ready_ms after DTR
// and RTS came on; the handshake goes on either way. True when the 09h came.
bool await_ready_byte(Link& link) {
  const int64_t deadline = link.pc.clock.now_us() + int64_t{wait_for_ready_ms} * 1000;
  for (;;) {
    const int16_t c = ring_get(link);
    if (c == ready_byte) return true;
    if (asked_to_end(link)) return false;
    if (link.pc.clock.now_us() >= deadline) return false;
    if (c < 0) link.pc.console.idle(1);
  }
}

}  // namespace

Probe probe_port(Link& link, PortIndex port) {
  Probe probe;
  probe.port = port;
  port_open(link, port, pc::bios_9600_8n1);
  send_byte(link, cmd_init);
  wait_ms(link, settle_ms);
  send_byte(link, cmd_quiet);
  send_byte(link, cmd_range);
  int16_t x = 0;
  int16_t y = 0;
  if (!poll_for_reply(link, range_polls, x, y)) {
    port_close(link);
    return probe;
  }
  probe.found = true;
  probe.x_range = x;
  probe.y_range = y;
  return probe;
}

Probe find_controller(Link& link) {
  const Probe first = probe_port(link, pc::com1);
  if (first.found || asked_to_end(link)) return first;
  forget_received(link);
  return probe_port(link, pc::com2);
}

void forget_received(Link& link) {
  ring_reset(link);
  link.decoder.report_count = 0;
}

Identity handshake(Link& link, const Probe& probe) {
  Identity id;
  id.port = probe.port;
  id.x_range = probe.x_range;
  id.y_range = probe.y_range;
  const PortIndex port = probe.port;
  send_byte(link, cmd_quiet);
  wait_ms(link, settle_ms);
  while (ring_get(link) >= 0) {
  }

  // The 1200-baud phase: 7 data bits, and the modem lines pulsed.
  port_close(link);
  port_open(link, port, pc::bios_1200_7n1);
  wait_ms(link, settle_ms);
  modem_control_pulse(link);
  id.ready_seen = await_ready_byte(link);
  if (asked_to_end(link)) {
    id.ended = true;
    return id;
  }

  port_close(link);
  wait_ms(link, settle_ms);
  port_open(link, port, pc::bios_9600_8n1);  // DTR and RTS off again
  wait_ms(link, settle_ms);

  int16_t x = 0;
  int16_t y = 0;
  send_byte(link, cmd_version);
  if (poll_for_reply(link, reply_polls, x, y)) {
    // The reply's X: the upper five bits are the major version, the lower seven the minor.
    id.version_answered = true;
    id.version_major = static_cast<int16_t>(x / 128);
    id.version_minor = static_cast<int16_t>(x % 128);
  }
  if (asked_to_end(link)) {
    id.ended = true;
    return id;
  }
  send_byte(link, cmd_c);
  poll_for_reply(link, reply_polls, x, y);  // whether it answers does not matter
  send_byte(link, cmd_s);
  send_byte(link, cmd_a);
  modem_control_pulse(link);  // from here on DTR and RTS stay on
  return id;
}

}  // namespace controller
