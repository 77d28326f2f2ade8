/*
 * Runs the test screen: reads reports, draws them by test mode and polls the keyboard. A touch
 * report leaves raw coordinates in last_x and last_y, handle_touch_report scales them to
 * current_point, and count_touch chooses between the start and the continuation action. Drawing
 * uses the scaled point, while the status bar and the Linear and Point checks use the raw values.
 * setup_screen must have run before, since the legend positions and the scaling come from
 * ScreenLayout.
 */
#include "touchtest/screen/modes.h"

#include "controller/report_decoder.h"
#include "controller/serial_port.h"
#include "touchtest/screen/free_drawing.h"
#include "touchtest/screen/keys.h"
#include "touchtest/screen/layout.h"

namespace touchtest {

namespace {

void write_at(Touchtest& t, TextPosition at, int16_t colour, const char* text) {
  t.display.set_text_position(at.row, at.column);
  t.display.set_text_color(colour);
  t.display.out_text(text);
}

// Once shown, the word stays until erase_indicator runs: at the next Linear stroke, a mode change,
// a clear or a new entry to the loop.
void show_indicator(Touchtest& t) {
  t.display.set_text_color(4);
  t.display.set_text_position(2, 25);
  t.display.out_text("nonlinear");
}

// The raw coordinates of the last drawn report in the coordinate field.
void print_coordinates(Touchtest& t) {
  t.display.set_color(2);
  t.display.set_text_color(3);
  t.display.set_text_position(2, 67);
  // Printed at the console cursor, which set_text_position has just moved. The fixed width of four
  // lets a short number cover a longer one: 7 after 1023 leaves no stale digits.
  console_printf(t.pc.console, "X=%4d Y=%4d", t.test.last_x, t.test.last_y);
}

void dot(Touchtest& t, ScreenPoint p) {
  t.display.move_to(p.x, p.y);
  t.display.line_to(p.x, p.y);
}

struct CrossArms {
  ScreenPoint left, down, right, up;
};

// The arm ends stop just inside the drawing area's border.
CrossArms cross_arms(const Touchtest& t, ScreenPoint p) {
  const ScreenLayout& l = t.layout;
  // In mode 18 the ends are x = 1 and 559 and y = 50 and 478, so the borders at x = 0 and 560 and
  // y = 48 and 479 are not overdrawn.
  return {{1, p.y},
          {p.x, static_cast<int16_t>(l.screen_height - 2)},
          {screen_coordinate(drawing_right(l) - 1.0), p.y},
          {p.x, screen_coordinate(status_bottom(l) + static_cast<double>(2.0f))}};
}

void arm(Touchtest& t, ScreenPoint from, ScreenPoint to) {
  t.display.move_to(from.x, from.y);
  t.display.line_to(to.x, to.y);
}

void start_action(Touchtest& t) {
  TestState& s = t.test;
  const ScreenPoint p = s.current_point;
  switch (s.mode) {
    case mode_line:
      // Only places the pen: a Line stroke of a single sample shows its coordinates but no trace.
      t.display.move_to(p.x, p.y);
      print_coordinates(t);
      break;
    case mode_cross: {
      const CrossArms a = cross_arms(t, p);
      arm(t, p, a.left);
      arm(t, p, a.down);
      arm(t, p, a.right);
      arm(t, p, a.up);
      print_coordinates(t);
      break;
    }
    case mode_linear:
      t.display.move_to(p.x, p.y);
      // Erasing leaves the text colour black and moves the text position; print_coordinates sets
      // both again for itself.
      erase_indicator(t);
      linear_start(s.linear, s.last_x, s.last_y);
      print_coordinates(t);
      break;
    case mode_point:
      point_start(s.linear, s.last_x, s.last_y);
      dot(t, p);
      print_coordinates(t);
      break;
    default:
      break;
  }
}

// One sample of a Linear stroke: traced, and tested for straightness once its direction is
// known.
void linear_sample(Touchtest& t) {
  TestState& s = t.test;
  // Judged in raw controller units, so the tolerances do not depend on the screen's scaling.
  const LinearOutcome outcome =
      linear_step(s.linear, s.last_x, s.last_y, t.tolerances.h_tolerance, t.tolerances.v_tolerance);
  // The pen stays put for a sample passed over, so the next traced line starts from the last
  // traced point.
  if (!outcome.traced) return;
  t.display.line_to(t.test.current_point.x, t.test.current_point.y);
  print_coordinates(t);
  if (outcome.nonlinear) show_indicator(t);
}

void continuation_action(Touchtest& t) {
  TestState& s = t.test;
  const ScreenPoint p = s.current_point;
  switch (s.mode) {
    case mode_line:
      t.display.line_to(p.x, p.y);
      print_coordinates(t);
      break;
    case mode_cross: {
      const CrossArms a = cross_arms(t, p);
      arm(t, p, a.down);
      arm(t, p, a.right);
      arm(t, p, a.up);
      arm(t, p, a.left);
      print_coordinates(t);
      break;
    }
    case mode_linear:
      linear_sample(t);
      break;
    case mode_point:
      // A sample that point_step turns down is neither drawn nor printed.
      if (!point_step(s.linear, s.last_x, s.last_y)) break;
      dot(t, p);
      print_coordinates(t);
      break;
    default:
      break;
  }
}

}  // namespace

// The nine blanks match the length of "nonlinear". The text colour is left at 0, so whatever
// writes next must set its own.
void erase_indicator(Touchtest& t) {
  t.display.set_text_color(0);
  t.display.set_text_position(2, 25);
  t.display.out_text("         ");
}

void enter_test_loop(Touchtest& t) {
  t.test.last_x = 0;
  t.test.last_y = 0;
  erase_indicator(t);
  t.test.touch_countdown = touch_armed;
  show_mode_legend(t, mode_line);
}

void show_mode_legend(Touchtest& t, int16_t mode) {
  struct Word {
    int16_t mode;
    TextPosition at;
    const char* text;
  };
  const ScreenLayout& l = t.layout;
  const Word words[] = {{mode_line, l.pos_line, "Line"},
                        {mode_cross, l.pos_cross, "Cross"},
                        {mode_linear, l.pos_linear, "Linear"},
                        {mode_point, l.pos_point, "Point"}};
  for (const Word& w : words) {
    if (w.mode == mode) write_at(t, w.at, 14, w.text);
  }
  for (const Word& w : words) {
    if (w.mode != mode) write_at(t, w.at, 15, w.text);
  }
  write_at(t, l.pos_h, 2, " H:");
  write_at(t, l.pos_v, 2, " V:");
}

Flow run_test_loop(Touchtest& t) {
  for (;;) {
    const ReportKind kind = read_report(t, t.test.last_x, t.test.last_y);
    if (kind == report_relative) {
      // A burst of relative moves is drawn without key polls in between.
      relative_stroke(t);
      continue;
    }
    if (is_touch_report(kind)) handle_touch_report(t, kind);
    const KeyCode key = poll_key(t);
    // Runs in every round that gets this far; key_none falls to the default case and yields
    // Flow::go_on.
    const Flow flow = dispatch_key(t, key);
    if (flow != Flow::go_on) return flow;
    idle_when_quiet(t, kind, key);
  }
}

void handle_touch_report(Touchtest& t, int16_t status) {
  TestState& s = t.test;
  const ScreenLayout& l = t.layout;
  // The X range spans the drawing area's width, the Y range 89 % of the screen height from
  // the bottom edge of the status bar.
  s.current_point.x = screen_coordinate(static_cast<double>(s.last_x) * t.connection.x_scale *
                                        static_cast<double>(l.drawing_fraction));
  // The offset puts a raw 0 at row 48, the status bar's edge. A value that y_scale takes to 480
  // becomes 427.2 + 48 = 475.2, hence row 475, still above the bottom border at 479.
  s.current_point.y = screen_coordinate(static_cast<double>(s.last_y) * t.connection.y_scale *
                                            static_cast<double>(0.89f) +
                                        status_bottom(l));

  switch (count_touch(s.touch_countdown, status)) {
    case TouchStep::start:
      start_action(t);
      break;
    case TouchStep::continuation:
      continuation_action(t);
      break;
    // Nothing is drawn or printed here, so the status bar keeps the coordinates of the last drawn
    // sample.
    case TouchStep::none:
    case TouchStep::end:
      break;
  }
}

}  // namespace touchtest
