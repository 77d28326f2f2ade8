#include "touchtest/connection.h"

#include <cstdio>
#include <memory>

#include "controller/probe.h"
#include "controller/serial_port.h"
#include "touchtest/screen/free_drawing.h"
#include "touchtest/screen/layout.h"
#include "touchtest/screen/modes.h"
#include "touchtest/ts_def.h"

namespace touchtest {

namespace {

constexpr char erase_18[] = "                  ";

// The program has been asked to end (a signal, the window closed): the connection flow
// goes no further, so that the way out is taken at once.
bool asked_to_end(Touchtest& t) {
  return t.pc.console.quit_requested();
}

// COM1, then COM2. On success the port that answered stays hooked and its ranges are the
// connection's.
bool probe_ports(Touchtest& t, Probe& probe) {
  probe = find_controller(t);
  if (!probe.found) return false;
  t.connection.x_range = probe.x_range;
  t.connection.y_range = probe.y_range;
  return true;
}

// The handshake on the port that answered; the version it learnt is the connection's.
void identify(Touchtest& t, const Probe& probe) {
  const Identity id = handshake(t, probe);
  if (id.version_answered) {
    t.connection.version_major = id.version_major;
    t.connection.version_minor = id.version_minor;
  }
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
  t.test.linear.sample_count = 0;
  t.connection.version_major = 0;
  t.connection.version_minor = 0;
  t.port_index = pc::com1;
}

}  // namespace

void carry_out_clear_command(Link& link) {
  auto& t = static_cast<Touchtest&>(link);
  if (t.free.full_screen == 0) {
    erase_indicator(t);
    clear_drawing_area(t);
  } else {
    wipe_full_screen(t);  // as free drawing starts
  }
}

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
    Probe probe;
    if (!probe_ports(t, probe)) {
      if (asked_to_end(t) || error_screen(t) == Flow::quit) return quit_program(t);
      continue;
    }
    identify(t, probe);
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
  d.out_text(t.port_index == pc::com1 ? "COM 1" : "COM 2");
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
