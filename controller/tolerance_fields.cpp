#include "controller/tolerance_fields.h"

#include <cstdlib>

namespace controller {

namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// The file's bytes from the start, a block at a time, for the reader below. A source that
// says stop (the program is asked to end) ends the reading: what follows counts as the end.
class FileBytes {
 public:
  explicit FileBytes(TsDefBytes& source) : source_(source) {}

  // The byte at the current offset, or -1 at the end (or after a read error).
  int peek() {
    if (at_ == block_start_ + block_length_ && !fill()) return -1;
    return block_[at_ - block_start_];
  }
  void next() { ++at_; }
  int64_t offset() const { return at_; }

 private:
  bool fill() {
    if (ended_ || source_.stopped()) return false;
    const int64_t got = source_.read_at(at_, block_, sizeof block_);
    block_start_ = at_;
    block_length_ = got > 0 ? got : 0;
    ended_ = got <= 0;
    return got > 0;
  }

  TsDefBytes& source_;
  uint8_t block_[512] = {};
  int64_t block_start_ = 0;
  int64_t block_length_ = 0;
  int64_t at_ = 0;
  bool ended_ = false;
};

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%4d": white space skipped, then at most four characters of an optionally signed number.
TsDefField read_field(FileBytes& bytes) {
  TsDefField field;
  while (is_space(bytes.peek())) bytes.next();
  if (bytes.peek() < 0) {
    field.at_end = true;
    field.end = bytes.offset();
    return field;
  }
  char text[ts_def_field_width + 1] = {};
  int length = 0;
  if (bytes.peek() == '-' || bytes.peek() == '+') {
    text[length++] = static_cast<char>(bytes.peek());
    bytes.next();
  }
  bool digits = false;
  while (length < ts_def_field_width && is_digit(bytes.peek())) {
    text[length++] = static_cast<char>(bytes.peek());
    bytes.next();
    digits = true;
  }
  field.number = digits;
  field.value = digits ? std::atoi(text) : 0;
  field.end = bytes.offset();
  return field;
}

}  // namespace

TsDefFields read_ts_def_fields(TsDefBytes& source) {
  FileBytes bytes(source);
  TsDefFields fields;
  fields.h = read_field(bytes);
  fields.v = read_field(bytes);
  return fields;
}

ToleranceFields read_tolerance_fields(TsDefBytes& source) {
  const TsDefFields fields = read_ts_def_fields(source);
  ToleranceFields out;
  if (fields.h.number) out.h = static_cast<int16_t>(fields.h.value);
  if (fields.v.number) out.v = static_cast<int16_t>(fields.v.value);
  return out;
}

}  // namespace controller
