// The H and V tolerances: ts.def, the on-screen entry and the write-back.
//
// ts.def holds two fields of four characters, H at bytes 0 to 3 and V at bytes 4 to 7, each
// written as "%4d" (right-aligned, blank-padded). Bytes from 8 on are the user's and are kept.
// The reader is "%4d" twice: white space skipped, then at most 4 characters of an optionally
// signed number per field, so a hand-made "12 12" reads as well.

#include "touchtest/screen/tolerance.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace touchtest {

namespace {

constexpr int field_width = 4;
constexpr int key_enter = 13;

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// A four-character field exactly as "%4d" writes it: blanks, an optional minus, digits.
bool is_written_field(const char* field) {
  int i = 0;
  while (i < field_width && field[i] == ' ') ++i;
  if (i < field_width && field[i] == '-') ++i;
  if (i == field_width) return false;
  for (; i < field_width; ++i) {
    if (!is_digit(field[i])) return false;
  }
  return true;
}

// Formats value into four characters. "%4d" pads with blanks; but a field of fewer than four
// characters that is followed by a digit would be read on into that digit ("  12" then "1234"
// reads as 1212 and 34), so such a field is padded with zeros instead ("0012"), which the
// reader takes as exactly four characters.
void format_field(char* out, int value, bool followed_by_digit) {
  char text[16];
  std::snprintf(text, sizeof text, "%4d", value);
  if (followed_by_digit && text[0] == ' ') std::snprintf(text, sizeof text, "%04d", value);
  for (int i = 0; i < field_width; ++i) out[i] = text[i];
}

// Does a field that starts at bytes[0] get read as just its own four characters?
bool reads_alone(const char* field, bool followed_by_digit) {
  return field[0] != ' ' || !followed_by_digit;
}

int field_value(const char* field) {
  char text[field_width + 1] = {};
  for (int i = 0; i < field_width; ++i) text[i] = field[i];
  return std::atoi(text);
}

// Keeps the reason of the first failure (errno of the call that just failed) in error.
void check(bool ok, int& error) {
  if (!ok && error == 0) error = errno != 0 ? errno : EIO;
}

// A write at an offset. Bytes written before are flushed by the seek, so it may also fail
// for them.
void write_at(std::FILE* file, long offset, const char* bytes, size_t count, int& error) {
  check(std::fseek(file, offset, SEEK_SET) == 0, error);
  check(std::fwrite(bytes, 1, count, file) == count, error);
}

// Moves the bytes [from, size) of the file to start at `to`, in chunks, without holding the
// whole tail in memory: forward when moving down, backward when moving up.
void move_tail(std::FILE* file, long from, long size, long to, int& error) {
  char chunk[512];
  if (to < from) {
    for (long at = from; at < size;) {
      const long count = std::min<long>(sizeof chunk, size - at);
      check(std::fseek(file, at, SEEK_SET) == 0, error);
      const size_t got = std::fread(chunk, 1, static_cast<size_t>(count), file);
      write_at(file, at - (from - to), chunk, got, error);
      at += count;
    }
  } else if (to > from) {
    for (long end = size; end > from;) {
      const long start = std::max(from, end - static_cast<long>(sizeof chunk));
      check(std::fseek(file, start, SEEK_SET) == 0, error);
      const size_t got = std::fread(chunk, 1, static_cast<size_t>(end - start), file);
      write_at(file, start + (to - from), chunk, got, error);
      end = start;
    }
  }
}

// Where the reader of load_tolerances stops: behind the last field that it took, or 0 when
// it took none.
long reader_end(std::FILE* file) {
  std::rewind(file);
  long end = 0;
  int value = 0;
  if (std::fscanf(file, "%4d", &value) == 1) end = std::ftell(file);
  if (std::fscanf(file, "%4d", &value) == 1) end = std::ftell(file);
  return end;
}

// Rewrites both fields from the values in force, keeping what follows the fields the reader
// took, and cuts the file to the new length.
void rewrite_fields(std::FILE* file, int h, int v, int& error) {
  const long kept_from = reader_end(file);
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  int first_kept = EOF;
  if (kept_from < size) {
    std::fseek(file, kept_from, SEEK_SET);
    first_kept = std::fgetc(file);
  }
  char fields[2 * field_width];
  format_field(fields + field_width, v, is_digit(first_kept));
  format_field(fields, h, is_digit(fields[field_width]));

  move_tail(file, kept_from, size, 2 * field_width, error);
  write_at(file, 0, fields, sizeof fields, error);
  check(std::fflush(file) == 0, error);
  if (ftruncate(fileno(file), 2 * field_width + (size - kept_from)) != 0) {
    // Nothing to do: the fields are written; a longer file only keeps stale bytes at its end.
  }
}

// Says outside the screen that the value could not be stored, and why.
void report_not_stored(Touchtest& t, Axis which, int16_t value, int error) {
  char line[200];
  std::snprintf(line, sizeof line,
                "%s: cannot write the %c tolerance: %s; it stays %d for this run", tolerance_file,
                which == Axis::h ? 'H' : 'V', std::strerror(error), value);
  t.pc.console.report(line);
}

}  // namespace

void load_tolerances(Touchtest& t) {
  Tolerances& tol = t.tolerances;
  // "r+": the file must be there and writable, since the entry writes new values back; it is
  // never created.
  std::FILE* file = std::fopen(tolerance_file, "r+");
  if (file == nullptr) {
    t.pc.console.write("ts.def is not found, press ENTER to continue");
    t.pc.console.read_key();  // any key continues; so does a request to end
    tol.h_tolerance = 12;
    tol.v_tolerance = 12;
    return;
  }
  // A field without a number leaves its tolerance as it was.
  int value = 0;
  if (std::fscanf(file, "%4d", &value) == 1) tol.h_tolerance = static_cast<int16_t>(value);
  if (std::fscanf(file, "%4d", &value) == 1) tol.v_tolerance = static_cast<int16_t>(value);
  std::fclose(file);
}

void store_tolerance(Touchtest& t, Axis which, int16_t value) {
  // Four characters hold -999 to 9999; the entry produces 0 to 9999.
  if (value < -999 || value > 9999) return;
  std::FILE* file = std::fopen(tolerance_file, "r+");
  if (file == nullptr) {
    // The value stays in force for this run only.
    report_not_stored(t, which, value, errno);
    return;
  }
  int error = 0;

  const int h = which == Axis::h ? value : t.tolerances.h_tolerance;
  const int v = which == Axis::v ? value : t.tolerances.v_tolerance;

  // Bytes 0 to 8: the two fields and the first byte after them.
  char head[2 * field_width + 1] = {};
  const size_t got = std::fread(head, 1, sizeof head, file);
  const bool next_is_digit = got > 2 * field_width && is_digit(head[2 * field_width]);
  const bool in_place = got >= 2 * field_width && is_written_field(head) &&
                        is_written_field(head + field_width) &&
                        reads_alone(head, is_digit(head[field_width])) &&
                        reads_alone(head + field_width, next_is_digit);

  if (in_place) {
    // Only the field of the new value changes; the other keeps its bytes, unless a V of four
    // digits would let a shorter H run on into it, and then H is zero-padded to the same value.
    char fields[2 * field_width];
    for (int i = 0; i < 2 * field_width; ++i) fields[i] = head[i];
    if (which == Axis::h) {
      format_field(fields, h, is_digit(fields[field_width]));
      write_at(file, 0, fields, field_width, error);
    } else {
      format_field(fields + field_width, v, next_is_digit);
      write_at(file, field_width, fields + field_width, field_width, error);
      if (!reads_alone(fields, is_digit(fields[field_width]))) {
        format_field(fields, field_value(fields), true);
        write_at(file, 0, fields, field_width, error);
      }
    }
  } else {
    // A hand-made, short or empty file: both fields from the values in force.
    rewrite_fields(file, h, v, error);
  }
  // What stdio still holds is written here, so closing can fail too.
  check(std::fclose(file) == 0, error);
  if (error != 0) report_not_stored(t, which, value, error);
}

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
    store_tolerance(t, which, tolerance);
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
