// The on-screen entry of a new H or V tolerance.

#include "touchtest/screen/tolerance_entry.h"

#include <cstdlib>

#include "touchtest/ts_def.h"

namespace touchtest {

namespace {

constexpr int field_width = ts_def_field_width;
constexpr int key_enter = 13;

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

}  // namespace

Flow edit_tolerance(Touchtest& t, Axis which) {
  Display& display = t.display;
  pc::Console& console = t.pc.console;
  const bool is_h = which == Axis::h;
  const TextPosition label_at = is_h ? t.layout.pos_h : t.layout.pos_v;
  const char* label = is_h ? " H:" : " V:";
  char* text = is_h ? t.tolerances.h_text : t.tolerances.v_text;
  int16_t& tolerance = is_h ? t.tolerances.h_tolerance : t.tolerances.v_tolerance;
  const int16_t row = label_at.row;
  const int16_t value_column = static_cast<int16_t>(label_at.column + 3);

  // Wipe the shown value and light the label up while the entry lasts.
  display.set_text_position(row, value_column);
  display.out_text("    ");
  display.set_text_position(row, label_at.column);
  display.set_text_color(14);
  display.out_text(label);
  display.set_text_position(row, value_column);

  // Digits are collected apart from the text field, so that an abandoned entry leaves it as
  // it was. Accepted digits cannot be taken back.
  char digits[field_width + 1] = {};
  int count = 0;
  bool complete = false;
  bool quit = false;
  while (!complete && !quit) {
    // Each key is echoed at the text position, which then moves one column right.
    const int key = console.read_key_echo();
    if (key == pc::key_quit) {
      quit = true;
    } else if (key == key_enter) {
      if (count == 0) break;  // nothing typed: abandoned
      complete = true;
    } else if (is_digit(key)) {
      digits[count++] = static_cast<char>(key);
      complete = count == field_width;  // the fourth digit ends the entry by itself
    } else {
      // An extended key is 00h and its scan code, one key: the scan code is taken without
      // echo, so that it can never count as a digit (Alt+B is 00h 30h).
      if (key == 0 && console.read_key() == pc::key_quit) {
        quit = true;
      }
      // Wipe the echo and put the text position back.
      const auto column = static_cast<int16_t>(value_column + count);
      display.set_text_position(row, column);
      display.out_text(" ");
      display.set_text_position(row, column);
    }
  }

  if (complete) {
    for (int i = 0; i <= count; ++i) text[i] = digits[i];
    tolerance = static_cast<int16_t>(std::atoi(digits));  // leading zeros allowed: 0012 is 12
    // A logbook that gave the tolerances keeps ts.def out of it: the value is shown and used.
    pc::Logbook* logbook = t.pc.logbook;
    if (!logbook || !logbook->given_tolerances()) store_tolerance(t, which, tolerance);
    if (logbook) logbook->tolerance_set(is_h ? 'H' : 'V', tolerance);
  }

  display.set_text_position(row, value_column);
  display.set_text_color(15);
  display.out_text(text);
  display.set_text_position(row, label_at.column);
  display.set_text_color(2);
  display.out_text(label);
  return quit ? Flow::quit : Flow::go_on;
}

}  // namespace touchtest
