#pragma once
// The H and V tolerances of the Linear test as ts.def holds them: two fields that the bench
// reads as "%4d" twice (white space skipped, then at most four characters of an optionally
// signed number each, so that a hand-made "12 12" reads as well). The bench and touchreport
// read the file with this one reader, so that both take the same tolerances from it.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace controller {

// Where the reader of ts.def gets its bytes: the bench's open file, or touchreport's.
class TsDefBytes {
 public:
  virtual ~TsDefBytes() = default;
  // Up to count bytes from offset: the count read, 0 at the end, -1 on an error.
  virtual int64_t read_at(int64_t offset, void* bytes, size_t count) = 0;
  // True when the reading is to stop; what follows then counts as the end of the file.
  virtual bool stopped() { return false; }
};

// The characters of one field as the bench writes it.
inline constexpr int ts_def_field_width = 4;

// One "%4d" as it was read, with where it ended.
struct TsDefField {
  bool number = false;  // a number was read
  bool at_end = false;  // nothing but white space up to the end of the file
  int value = 0;
  int64_t end = 0;  // the offset after what the field took
};

// What the reader takes from the file: the two fields.
struct TsDefFields {
  TsDefField h;
  TsDefField v;
  // Both fields are numbers or nothing but white space up to the end: the bytes the reader
  // took (blanks, signs, digits) can be written over, and those after them are kept. A file
  // with anything else in its fields does not hold tolerances and is never written.
  bool hold_tolerances() const { return (h.number && (v.number || v.at_end)) || h.at_end; }
  // Where the reader stops: behind the last field that it took, or 0 when it took none.
  int64_t reader_end() const { return v.number ? v.end : h.number ? h.end : 0; }
};
TsDefFields read_ts_def_fields(TsDefBytes& source);

// The two tolerances read. A field without a number is nullopt and leaves its tolerance as it
// was (0 in a program just started).
struct ToleranceFields {
  std::optional<int16_t> h;
  std::optional<int16_t> v;
};
ToleranceFields read_tolerance_fields(TsDefBytes& source);

}  // namespace controller
