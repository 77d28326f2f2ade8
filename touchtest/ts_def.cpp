// The H and V tolerances in ts.def: read at start-up, and a typed value written back.
//
// ts.def holds two fields of four characters, H at bytes 0 to 3 and V at bytes 4 to 7, each
// written as "%4d" (right-aligned, blank-padded). Bytes from 8 on are the user's and are kept.
// The reader is "%4d" twice: white space skipped, then at most 4 characters of an optionally
// signed number per field, so a hand-made "12 12" reads as well.
//
// A missing file is made when a value is typed, in the layout written here ("  12  34" and a
// line end), so that the value is kept.
//
// The file is never damaged. A store writes its field in place when the file is laid out as
// written; otherwise (a hand-made, short or empty file) it writes a whole new file beside it
// and renames that over it, so that a full disk or a crash leaves the old file whole. Only the
// bytes that the reader takes (blanks, signs, digits) are ever replaced: a file whose fields
// hold anything else does not hold tolerances and is not written.

#include "touchtest/ts_def.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "controller/tolerance_fields.h"

namespace touchtest {

namespace {

constexpr int field_width = ts_def_field_width;
// A hand-made file is rewritten whole only up to this size: a larger one would hold up the
// program while it is copied, and is no tolerance file a person keeps.
constexpr int64_t max_rewritten_size = int64_t{1} << 20;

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

// --- the file, through the PC's file service --------------------------------------------

using pc::FileError;
using pc::FileHandle;
using Fields = TsDefFields;

// An open ts.def through the PC's file service, read until the program is asked to end.
class OpenFile final : public TsDefBytes {
 public:
  OpenFile(Touchtest& t, FileHandle file) : t_(t), file_(file) {}
  int64_t read_at(int64_t offset, void* bytes, size_t count) override {
    FileError error;
    return t_.pc.files.read(file_, offset, bytes, count, error);
  }
  bool stopped() override { return t_.pc.console.quit_requested(); }

 private:
  Touchtest& t_;
  FileHandle file_;
};

Fields read_fields(Touchtest& t, FileHandle file) {
  OpenFile source(t, file);
  return read_ts_def_fields(source);
}

// Writes all of count bytes at offset; false with error when any of them could not be.
// written says how many reached the file.
bool write_all(pc::Files& files, FileHandle file, int64_t offset, const char* bytes, size_t count,
               FileError& error, size_t& written) {
  written = 0;
  while (written < count) {
    const int64_t put = files.write(file, offset + static_cast<int64_t>(written), bytes + written,
                                    count - written, error);
    if (put <= 0) {
      if (put == 0 && error.code == 0) error.code = ENOSPC;  // a write that made no progress
      return false;
    }
    written += static_cast<size_t>(put);
  }
  return true;
}

// The file as the store found it: its first bytes and its size.
struct Found {
  char head[2 * field_width + 1] = {};  // bytes 0 to 8
  int64_t got = 0;                      // how many of them there are
  int64_t size = 0;
};

// Writes the fields of the values in force into the file in place: only the field of the new
// value changes, unless a V of four digits would let a shorter H run on into it, and then H is
// zero-padded to the same value. On a failure the bytes are put back as they were, where
// possible; changed says whether the file may now differ from what it was.
bool store_in_place(Touchtest& t, FileHandle file, const Found& found, Axis which, int h, int v,
                    FileError& error, bool& changed) {
  pc::Files& files = t.pc.files;
  const bool next_is_digit = found.got > 2 * field_width && is_digit(found.head[2 * field_width]);
  char fields[2 * field_width];
  for (int i = 0; i < 2 * field_width; ++i) fields[i] = found.head[i];
  int first = 0;  // the bytes [first, last) change
  int last = 0;
  if (which == Axis::h) {
    format_field(fields, h, is_digit(fields[field_width]));
    last = field_width;
  } else {
    format_field(fields + field_width, v, next_is_digit);
    first = field_width;
    last = 2 * field_width;
    if (!reads_alone(fields, is_digit(fields[field_width]))) {
      format_field(fields, field_value(fields), true);
      first = 0;
    }
  }
  size_t written = 0;
  const auto count = static_cast<size_t>(last - first);
  if (write_all(files, file, first, fields + first, count, error, written)) return true;
  if (written == 0) return false;
  // Part of the new bytes are in the file: the old ones go back.
  FileError ignored;
  size_t restored = 0;
  changed = !write_all(files, file, first, found.head + first, written, ignored, restored);
  return false;
}

// A hand-made, short or empty file: a new file with both fields from the values in force,
// then what followed the fields the reader took, renamed over the old one once it is whole.
bool store_by_replacing(Touchtest& t, FileHandle file, const Found& found, const Fields& old, int h,
                        int v, FileError& error) {
  pc::Files& files = t.pc.files;
  const int64_t kept_from = old.reader_end();
  int first_kept = -1;
  if (kept_from < found.got) {
    first_kept = static_cast<unsigned char>(found.head[kept_from]);
  } else if (kept_from < found.size) {
    char byte = 0;
    FileError ignored;
    if (files.read(file, kept_from, &byte, 1, ignored) == 1)
      first_kept = static_cast<unsigned char>(byte);
  }
  char fields[2 * field_width];
  format_field(fields + field_width, v, is_digit(first_kept));
  format_field(fields, h, is_digit(fields[field_width]));

  const FileHandle replacement = files.create_replacement(file, error);
  if (replacement == pc::no_file) return false;
  size_t written = 0;
  bool ok = write_all(files, replacement, 0, fields, sizeof fields, error, written);
  // The rest of the old file, block by block.
  char block[512];
  for (int64_t at = kept_from; ok && at < found.size;) {
    const int64_t got = files.read(file, at, block, sizeof block, error);
    if (got <= 0) {
      if (got == 0) break;  // it became shorter meanwhile
      ok = false;
      break;
    }
    ok = write_all(files, replacement, 2 * field_width + (at - kept_from), block,
                   static_cast<size_t>(got), error, written);
    at += got;
  }
  if (!ok) {
    files.discard(replacement);
    return false;
  }
  return files.replace(file, replacement, error);
}

// Says outside the screen that the value could not be stored, why, and what the file holds
// when it may no longer be what it was.
void report_not_stored(Touchtest& t, Axis which, int16_t value, const std::string& reason,
                       bool changed) {
  char line[300];
  int length = std::snprintf(line, sizeof line,
                             "%s: cannot write the %c tolerance: %s; it stays %d for this run",
                             tolerance_file, which == Axis::h ? 'H' : 'V', reason.c_str(), value);
  if (changed && length > 0 && static_cast<size_t>(length) < sizeof line) {
    FileError error;
    const FileHandle file = t.pc.files.open_existing(tolerance_file, error);
    if (file == pc::no_file) {
      std::snprintf(line + length, sizeof line - length, ", and %s cannot be read back: %s",
                    tolerance_file, pc::describe(error).c_str());
    } else {
      const Fields now = read_fields(t, file);
      t.pc.files.close(file, error);
      std::snprintf(line + length, sizeof line - length, ", and %s now reads H %d V %d",
                    tolerance_file, now.h.number ? now.h.value : 0, now.v.number ? now.v.value : 0);
    }
  }
  t.pc.console.report(line);
}

}  // namespace

void start_tolerances(Touchtest& t) {
  pc::Logbook* logbook = t.pc.logbook;
  const std::optional<pc::GivenTolerances> given =
      logbook ? logbook->given_tolerances() : std::nullopt;
  if (given) {
    if (given->file_missing) {
      t.pc.console.write(tolerance_file_missing);
      t.pc.console.read_key();
    }
    t.tolerances.h_tolerance = given->h;
    t.tolerances.v_tolerance = given->v;
  } else {
    load_tolerances(t);
  }
  if (logbook) logbook->tolerances_read(t.tolerances.h_tolerance, t.tolerances.v_tolerance);
}

void load_tolerances(Touchtest& t) {
  Tolerances& tol = t.tolerances;
  // Read and write: the file must be there and writable, since the entry writes new values
  // back; reading never creates it (a typed value does). Only a regular file is read.
  FileError error;
  const FileHandle file = t.pc.files.open_existing(tolerance_file, error);
  if (file == pc::no_file) {
    // Something other than a file where the file should be is named outside the screen; the
    // screen's message is the same as for a missing file.
    if (error.kind != pc::FileKind::none) {
      t.pc.console.report(std::string(tolerance_file) + ": " + pc::describe(error));
    }
    t.pc.console.write(tolerance_file_missing);
    t.pc.console.read_key();  // any key continues; so does a request to end
    tol.h_tolerance = 12;
    tol.v_tolerance = 12;
    return;
  }
  // A field without a number leaves its tolerance as it was.
  OpenFile source(t, file);
  const ToleranceFields fields = read_tolerance_fields(source);
  if (fields.h) tol.h_tolerance = *fields.h;
  if (fields.v) tol.v_tolerance = *fields.v;
  t.pc.files.close(file, error);
}

void store_tolerance(Touchtest& t, Axis which, int16_t value) {
  // Four characters hold -999 to 9999; the entry produces 0 to 9999.
  if (value < -999 || value > 9999) return;
  pc::Files& files = t.pc.files;
  FileError error;
  const int h = which == Axis::h ? value : t.tolerances.h_tolerance;
  const int v = which == Axis::v ? value : t.tolerances.v_tolerance;
  const FileHandle file = files.open_existing(tolerance_file, error);
  if (file == pc::no_file) {
    // No file at all: a new one in the layout written here, with both values in force, so
    // that the typed value is kept. Anything else in its place is left alone, and the value
    // stays in force for this run only.
    if (error.code == ENOENT && error.kind == pc::FileKind::none) {
      char fields[2 * field_width + 1];
      format_field(fields + field_width, v, false);
      format_field(fields, h, is_digit(fields[field_width]));
      fields[2 * field_width] = '\n';
      error = {};
      if (files.create_new(tolerance_file, fields, sizeof fields, error)) return;
    }
    report_not_stored(t, which, value, pc::describe(error), false);
    return;
  }

  Found found;
  found.size = files.size(file, error);
  found.got = found.size < 0 ? -1 : files.read(file, 0, found.head, sizeof found.head, error);
  if (found.size < 0 || found.got < 0) {
    files.close(file, error);
    report_not_stored(t, which, value, pc::describe(error), false);
    return;
  }
  const bool next_is_digit = found.got > 2 * field_width && is_digit(found.head[2 * field_width]);
  const bool in_place = found.got >= 2 * field_width && is_written_field(found.head) &&
                        is_written_field(found.head + field_width) &&
                        reads_alone(found.head, is_digit(found.head[field_width])) &&
                        reads_alone(found.head + field_width, next_is_digit);

  bool stored = false;
  bool changed = false;
  std::string reason;
  if (in_place) {
    stored = store_in_place(t, file, found, which, h, v, error, changed);
    // What was written is kept only if closing works.
    FileError closing;
    if (!files.close(file, closing) && stored) {
      stored = false;
      changed = true;  // the new bytes may or may not be in the file
      error = closing;
    }
  } else if (found.size > max_rewritten_size) {
    reason = "too large to rewrite";
    FileError ignored;
    files.close(file, ignored);
  } else {
    const Fields old = read_fields(t, file);
    if (old.hold_tolerances()) {
      stored = store_by_replacing(t, file, found, old, h, v, error);
    } else {
      reason = "it does not hold tolerances";
    }
    FileError ignored;
    files.close(file, ignored);  // only read: the new content went into the replacement
  }
  if (stored) return;
  if (reason.empty()) reason = pc::describe(error);
  report_not_stored(t, which, value, reason, changed);
}

}  // namespace touchtest
