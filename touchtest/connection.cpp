#include "touchtest/connection.h"

#include <cstdio>
#include <memory>

#include "touchtest/link/report_decoder.h"
#include "touchtest/link/serial_port.h"
#include "touchtest/screen/layout.h"
#include "touchtest/screen/test_modes.h"
#include "touchtest/screen/tolerance.h"

namespace touchtest {

namespace {

// Controller commands, one byte each.
constexpr uint8_t cmd_init = 'I';
constexpr uint8_t cmd_quiet = 'Q';
constexpr uint8_t cmd_range = 'R';
constexpr uint8_t cmd_version = 'V';
constexpr uint8_t cmd_c = 'C';
constexpr uint8_t cmd_s = 'S';
constexpr uint8_t cmd_a = 'A';

// The controller's sign that its 1200-baud phase is over.
constexpr int16_t ready_byte = 0x09;

constexpr int range_polls = 60;
constexpr int reply_polls = 50;
constexpr uint16_t poll_interval_ms = 20;

constexpr char erase_18[] = "                  ";

// The program has been asked to end (a signal, the window closed): the probe and the handshake
// stop where they are, so that the way out is taken at once.
bool asked_to_end(Touchtest& t) {
  return t.pc.console.quit_requested();
}

// Polls the decoder for a controller reply: one read_report per poll, 20 ms after each poll
// that did not complete one. Touch reports and relative moves count as failed polls.
bool poll_for_reply(Touchtest& t, int polls, int16_t& x, int16_t& y) {
  for (int i = 0; i < polls && !asked_to_end(t); ++i) {
    if (read_report(t, x, y) == report_reply) return true;
    wait_ms(t, poll_interval_ms);
  }
  return false;
}

// Opens the port that port_index names at 9600 8N1 and asks for the coordinate range.
bool probe_port(Touchtest& t) {
  port_open(t, t.connection.port_index, pc::bios_9600_8n1);
  send_byte(t, cmd_init);
  wait_ms(t, 100);
  send_byte(t, cmd_quiet);
  send_byte(t, cmd_range);
  int16_t x = 0;
  int16_t y = 0;
  if (!poll_for_reply(t, range_polls, x, y)) return false;
  t.connection.x_range = x;
  t.connection.y_range = y;
  return true;
}

// COM1, then COM2. On success the port that answered stays hooked.
bool probe_ports(Touchtest& t) {
  if (probe_port(t)) return true;
  port_close(t);
  if (asked_to_end(t)) return false;
  t.connection.port_index = pc::com2;
  // Nothing is hooked now. Whatever COM1 left in the ring or in a half-read report must
  // neither use up COM2's polls nor complete a reply that COM2 never sent.
  ring_reset(t);
  t.decoder.report_count = 0;
  if (probe_port(t)) return true;
  port_close(t);
  return false;
}

// DTR and RTS off for 200 ms, then on; the other modem-control bits stay as read.
void modem_control_pulse(Touchtest& t) {
  pc::SerialLine& line = t.pc.port(t.connection.port_index);
  const auto off = static_cast<uint8_t>(line.modem_control() & ~(pc::mcr_dtr | pc::mcr_rts));
  line.set_modem_control(off);
  wait_ms(t, 200);
  line.set_modem_control(off | pc::mcr_dtr | pc::mcr_rts);
}

// Discards received bytes up to and including 09h, for at most wait_for_ready_ms after DTR
// and RTS came on; the handshake goes on either way.
void await_ready_byte(Touchtest& t) {
  const int64_t deadline = t.pc.clock.now_us() + int64_t{wait_for_ready_ms} * 1000;
  for (;;) {
    const int16_t c = ring_get(t);
    if (c == ready_byte || asked_to_end(t)) return;
    if (t.pc.clock.now_us() >= deadline) return;
    if (c < 0) t.pc.console.idle(1);
  }
}

void handshake(Touchtest& t) {
  const PortIndex port = t.connection.port_index;
  send_byte(t, cmd_quiet);
  wait_ms(t, 100);
  while (ring_get(t) >= 0) {
  }

  // The 1200-baud phase: 7 data bits, and the modem lines pulsed.
  port_close(t);
  port_open(t, port, pc::bios_1200_7n1);
  wait_ms(t, 100);
  modem_control_pulse(t);
  await_ready_byte(t);
  if (asked_to_end(t)) return;

  port_close(t);
  wait_ms(t, 100);
  port_open(t, port, pc::bios_9600_8n1);  // DTR and RTS off again
  wait_ms(t, 100);

  int16_t x = 0;
  int16_t y = 0;
  send_byte(t, cmd_version);
  if (poll_for_reply(t, reply_polls, x, y)) {
    // The reply's X: the upper five bits are the major version, the lower seven the minor.
    t.connection.version_major = static_cast<int16_t>(x / 128);
    t.connection.version_minor = static_cast<int16_t>(x % 128);
  }
  if (asked_to_end(t)) return;
  send_byte(t, cmd_c);
  poll_for_reply(t, reply_polls, x, y);  // whether it answers does not matter
  send_byte(t, cmd_s);
  send_byte(t, cmd_a);
  modem_control_pulse(t);  // from here on DTR and RTS stay on
}

// Screen pixels per controller unit. A range of 0 would divide by zero: that axis then maps
// every report to the edge instead.
float scale_for(int16_t screen_pixels, int16_t range) {
  if (range == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(screen_pixels) / range);
}

// "Controller Error !" until a retry key or Esc. Keys are compared byte by byte, so the
// second byte of an extended key acts like the character it equals.
Flow error_screen(Touchtest& t) {
  Display& d = t.display;
  d.set_text_position(2, 2);
  d.set_text_color(4);
  d.out_text("Controller Error !");
  for (;;) {
    const int key = t.pc.console.read_key();
    if (key == pc::key_quit || key == key_esc) return Flow::quit;
    if (key == 'r' || key == 'R') {
      d.set_text_color(0);
      d.set_text_position(2, 2);
      d.out_text(erase_18);
      return Flow::reconnect;
    }
  }
}

// Everything a connection starts from: the pen, the drawing area, the ring, the decoder, the
// test state, the version, and COM1.
void start_afresh(Touchtest& t) {
  t.free.pen_x = pen_origin;
  t.free.pen_y = pen_origin;
  clear_drawing_area(t);
  ring_reset(t);
  t.decoder.report_count = 0;
  t.test.current_point = {0, 0};
  t.test.mode = mode_line;
  t.test.sample_count = 0;
  t.connection.version_major = 0;
  t.connection.version_minor = 0;
  t.connection.port_index = pc::com1;
}

}  // namespace

int run_touchtest(pc::Pc& machine) {
  // The records hold the 5000-byte ring; one allocation for the whole run.
  auto t = std::make_unique<Touchtest>(machine);
  return touchtest_main(*t);
}

int touchtest_main(Touchtest& t) {
  start_tolerances(t);
  setup_screen(t);
  return connect_controller(t);
}

int connect_controller(Touchtest& t) {
  // Reset and the error screen's retry come back here: a loop, so that any number of
  // reconnections uses no more stack than one.
  for (;;) {
    start_afresh(t);
    if (!probe_ports(t)) {
      if (asked_to_end(t) || error_screen(t) == Flow::quit) return quit_program(t);
      continue;
    }
    handshake(t);
    if (asked_to_end(t)) return quit_program(t);
    show_status_line(t);
    t.connection.x_scale = scale_for(t.layout.screen_width, t.connection.x_range);
    t.connection.y_scale = scale_for(t.layout.screen_height, t.connection.y_range);
    enter_test_loop(t);
    if (run_test_loop(t) == Flow::quit) return quit_program(t);
  }
}

void show_status_line(Touchtest& t) {
  Display& d = t.display;
  const Connection& c = t.connection;
  d.set_text_color(14);
  d.set_text_position(2, 2);
  d.out_text(c.port_index == pc::com1 ? "COM 1" : "COM 2");
  d.set_text_color(9);
  d.set_text_position(2, 9);
  d.out_text("Controller OK     ");
  // The version goes to standard output at the cursor that out_text left at (2, 27), in
  // colour 14. Blanks follow it up to column 52, so a shorter version never leaves digits of
  // a longer one behind.
  d.set_text_color(14);
  char version[32];
  std::snprintf(version, sizeof version, "         Ver %d.%d", c.version_major, c.version_minor);
  console_printf(t.pc.console, "%-26s", version);
  char field[16];
  const int x_len = std::snprintf(field, sizeof field, "X=%4d", c.x_range);
  d.set_text_position(2, 53);
  d.out_mem(field, static_cast<int16_t>(x_len));
  const int y_len = std::snprintf(field, sizeof field, "Y=%4d", c.y_range);
  d.set_text_position(2, 60);
  d.out_mem(field, static_cast<int16_t>(y_len));
}

Flow reset_connection(Touchtest& t) {
  erase_indicator(t);
  Display& d = t.display;
  d.set_text_color(0);
  d.set_text_position(2, 9);
  d.out_text(erase_18);
  port_close(t);
  return Flow::reconnect;
}

int quit_program(Touchtest& t) {
  t.display.set_video_mode(pc::mode_default);
  if (t.port.hooked) port_close(t);
  return 0;
}

}  // namespace touchtest
