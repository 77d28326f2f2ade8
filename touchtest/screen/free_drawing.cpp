#include "touchtest/screen/free_drawing.h"

#include "controller/report_decoder.h"
#include "controller/serial_port.h"
#include "touchtest/connection.h"
#include "touchtest/screen/keys.h"
#include "touchtest/screen/layout.h"

namespace touchtest {

namespace {

// Screen pixels per controller unit over the whole screen.
float full_scale(int16_t pixels, int16_t range, float connection_scale) {
  if (range == 0) return connection_scale;  // whatever the connection made of such a range
  return static_cast<float>(pixels) / static_cast<float>(range);
}

}  // namespace

void relative_stroke(Touchtest& t) {
  FreeDrawing& f = t.free;
  const ScreenLayout& l = t.layout;
  t.display.move_to(f.pen_x, f.pen_y);
  const int16_t dx = t.decoder.rel_dx;
  const int16_t dy = t.decoder.rel_dy;
  f.pen_x = static_cast<int16_t>(f.pen_x + dx);
  f.pen_y = static_cast<int16_t>(f.pen_y + dy);

  bool outside;
  if (f.full_screen == 0) {
    // The status bar's edge, a hair above row 48.0 on 480 lines, is compared unrounded: the
    // status bar's bottom border row counts as outside.
    outside = f.pen_x > drawing_right(l) || f.pen_y < status_bottom(l) ||
              f.pen_y > l.screen_height - 2 || f.pen_x < 0;
  } else {
    outside =
        f.pen_y > l.screen_height - 2 || f.pen_x > l.screen_width - 2 || f.pen_y < 1 || f.pen_x < 1;
  }
  if (outside) {
    // The whole move is dropped, even when only one coordinate left the bounds.
    f.pen_x = static_cast<int16_t>(f.pen_x - dx);
    f.pen_y = static_cast<int16_t>(f.pen_y - dy);
  }
  t.display.line_to(f.pen_x, f.pen_y);
}

void wipe_full_screen(Touchtest& t) {
  t.display.clear_screen(0);
  t.display.set_color(15);
  t.display.draw_rectangle(rect_border, 0, 0, t.layout.screen_width - 1,
                           t.layout.screen_height - 1);
  t.display.set_color(2);
}

Flow free_drawing(Touchtest& t) {
  Display& d = t.display;
  const ScreenLayout& l = t.layout;
  int16_t x = 0;
  int16_t y = 0;
  wipe_full_screen(t);
  int16_t countdown = touch_armed;
  const float x_factor = full_scale(l.screen_width, t.connection.x_range, t.connection.x_scale);
  const float y_factor = full_scale(l.screen_height, t.connection.y_range, t.connection.y_scale);

  for (;;) {
    d.set_color(2);
    const ReportKind kind = read_report(t, x, y);
    if (kind == report_relative) {
      relative_stroke(t);
      continue;
    }
    const int16_t px = screen_coordinate(static_cast<double>(x) * x_factor);
    const int16_t py = screen_coordinate(static_cast<double>(y) * y_factor);
    if (is_touch_report(kind)) {
      // The stroke's first point places the pen.
      switch (count_touch(countdown, kind)) {
        case TouchStep::start:
          d.move_to(px, py);
          break;
        case TouchStep::continuation:
          d.line_to(px, py);
          break;
        case TouchStep::none:
        case TouchStep::end:
          break;
      }
    }

    const KeyCode key = poll_key(t);
    switch (key) {
      case 'O':
      case 'o':
        t.free.full_screen = 0;
        return Flow::go_on;
      case key_esc:
      case key_quit_request:
        return Flow::quit;
      case 'C':
      case 'c':
        wipe_full_screen(t);
        countdown = touch_armed;
        break;
      default:
        break;  // the test loop's commands do nothing here
    }
    idle_when_quiet(t, kind, key);
  }
}

Flow enter_free_drawing(Touchtest& t) {
  t.free.full_screen = 1;
  const Flow flow = free_drawing(t);
  if (flow == Flow::quit) return flow;
  // The test screen is rebuilt; the test mode and the rest of the test state carry on.
  setup_screen(t);
  t.display.set_color(2);
  show_status_line(t);
  return Flow::go_on;
}

}  // namespace touchtest
