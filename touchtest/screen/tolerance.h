#pragma once
// The H and V tolerances of the Linear test, kept in ts.def in the current directory.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "touchtest/touchtest.h"

namespace touchtest {

inline constexpr const char* tolerance_file = "ts.def";
inline constexpr const char* tolerance_file_missing =
    "ts.def is not found, press ENTER to continue";

// Where the reader of ts.def gets its bytes: the bench's open file, or touchreport's.
class TsDefBytes {
 public:
  virtual ~TsDefBytes() = default;
  // Up to count bytes from offset: the count read, 0 at the end, -1 on an error.
  virtual int64_t read_at(int64_t offset, void* bytes, size_t count) = 0;
  // True when the reading is to stop; what follows then counts as the end of the file.
  virtual bool stopped() { return false; }
};

// What the bench reads from ts.def: two fields of "%4d" (white space skipped, then at most
// four characters of an optionally signed number each). A field without a number is nullopt
// and leaves its tolerance as it was (0 in a program just started).
struct ToleranceFields {
  std::optional<int16_t> h;
  std::optional<int16_t> v;
};
ToleranceFields read_tolerance_fields(TsDefBytes& source);

// The tolerances at start-up, in the start-up text mode: those the session gives (a replay's,
// and ts.def is then neither read nor written), else load_tolerances. The session is told
// which are in force.
void start_tolerances(Touchtest& t);
// Reads ts.def once at start-up; when it cannot be opened, says so, waits for a key and takes
// 12 and 12.
void load_tolerances(Touchtest& t);
// The on-screen entry of a new value for the H or V key; writes it back to ts.def unless the
// session gave the tolerances, and tells the session.
// Returns Flow::quit only when the program was asked to end during the entry.
Flow edit_tolerance(Touchtest& t, Axis which);
// Writes a value into its field of ts.def, or makes the file with both values in force when
// there is none. A value that could not be stored stays in force for this run, and the
// console reports it outside the screen.
void store_tolerance(Touchtest& t, Axis which, int16_t value);

}  // namespace touchtest
