#pragma once
// Every judged stroke's record, in order, held in an unnamed temporary file rather than in
// memory, so that a session of any length takes the same memory: the outputs read them back
// one at a time. Where no temporary file can be made (or one stops taking records, a full
// disk), the records are held in memory instead.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace report {

struct StrokeRecord;

class StrokeLog {
 public:
  StrokeLog();
  ~StrokeLog();
  StrokeLog(const StrokeLog&) = delete;
  StrokeLog& operator=(const StrokeLog&) = delete;

  void append(const StrokeRecord& record);
  size_t size() const { return count_; }
  // Each record in order; false (and stops) when one could not be read back, a fault of the
  // disk the temporary file is on.
  bool for_each(const std::function<void(const StrokeRecord&)>& f) const;

 private:
  void to_memory();
  int fd_ = -1;
  size_t in_file_ = 0;  // records in the file, ahead of those in memory
  std::vector<unsigned char> memory_;
  size_t count_ = 0;
  std::vector<unsigned char> pending_;  // records not yet written, written in blocks
  bool damaged_ = false;                // records the file held could not be read back
};

}  // namespace report
