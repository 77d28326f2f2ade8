/*
 * Turns console input into the commands of the test loop. poll_key folds one or two console reads
 * into a single KeyCode, and dispatch_key acts on it; the Flow it returns tells the loop whether
 * to carry on. The free-drawing screen shares poll_key and idle_when_quiet but interprets the keys
 * itself.
 */
#include "touchtest/screen/keys.h"

#include "controller/serial_port.h"
#include "touchtest/connection.h"
#include "touchtest/screen/free_drawing.h"
#include "touchtest/screen/layout.h"
#include "touchtest/screen/modes.h"
#include "touchtest/screen/tolerance_entry.h"
#include "touchtest/ts_def.h"

namespace touchtest {

KeyCode poll_key(Touchtest& t) {
  pc::Console& console = t.pc.console;
  if (!console.key_waiting()) return key_none;
  const int first = console.read_key();
  if (first == pc::key_quit) return key_quit_request;
  if (first != 0) return static_cast<KeyCode>(first);
  // An extended key: the zero byte is followed by the key's scan code.
  const int second = console.read_key();
  // Tested before the offset is added, or a quit request would pass for an extended key. The
  // offset keeps scan codes apart from characters: Alt+B (00h 30h) gives 304, not '0'.
  if (second == pc::key_quit) return key_quit_request;
  return static_cast<KeyCode>(key_extended + second);
}

void idle_when_quiet(Touchtest& t, ReportKind kind, KeyCode key) {
  if (kind == report_none && key == key_none && ring_empty(t)) t.pc.console.idle(idle_wait_ms);
}

Flow dispatch_key(Touchtest& t, KeyCode key) {
  switch (key) {
    case key_esc:
    case key_quit_request:
      return Flow::quit;
    case '*':
      select_test_mode(t, mode_point);
      break;
    case '+':
      select_test_mode(t, mode_cross);
      break;
    case '-':
      select_test_mode(t, mode_line);
      break;
    case '/':
      select_test_mode(t, mode_linear);
      break;
    case 'C':
    case 'c':
      clear_test(t);
      break;
    case 'F':
    case 'f':
      return enter_free_drawing(t);
    case 'H':
    case 'h':
      return edit_tolerance(t, Axis::h);
    case 'R':
    case 'r':
      return reset_connection(t);
    case 'V':
    case 'v':
      return edit_tolerance(t, Axis::v);
    default:
      break;  // no key, any other character, every extended key
  }
  return Flow::go_on;
}

// Leaves touch_countdown as it is, unlike clear_test.
void select_test_mode(Touchtest& t, int16_t mode) {
  erase_indicator(t);
  show_mode_legend(t, mode);
  clear_drawing_area(t);
  t.test.mode = mode;
}

// The mode and its highlighted legend word stay; only the picture, the indicator and the countdown
// are reset.
void clear_test(Touchtest& t) {
  erase_indicator(t);
  clear_drawing_area(t);
  t.test.touch_countdown = touch_armed;
}

}  // namespace touchtest
