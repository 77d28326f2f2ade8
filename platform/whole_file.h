#pragma once
// An output file written whole or not at all: into a temporary file beside the target,
// renamed over it when complete. An existing target that is not a regular file (a symlink, a
// directory, a FIFO, a device) is refused and left alone; a failed write leaves the target as
// it was. touchreport's reports and touchcal's calibration files are written so.

#include <string>
#include <string_view>

#include "platform/temporaries.h"

namespace pc {

// The same, written a piece at a time: open(), write() as often as needed, then commit(),
// which puts the file in its place. A writer let go before commit() leaves the target as it
// was and its temporary file removed.
class WholeFileWriter {
 public:
  WholeFileWriter() = default;
  ~WholeFileWriter();
  WholeFileWriter(const WholeFileWriter&) = delete;
  WholeFileWriter& operator=(const WholeFileWriter&) = delete;

  // Empty when the temporary file is made, else the reason (as write_file_whole says it).
  std::string open(const std::string& path);
  // False once a write failed; commit() then says why.
  bool write(std::string_view bytes);
  // Empty when the file is in its place, else the reason.
  std::string commit();
  // commit() when `complete`; else the file is not put in place, and the reason is that of a
  // failed write, or `why` when every write succeeded.
  std::string commit_if(bool complete, const std::string& why);

 private:
  bool flush();
  void abandon();
  std::string path_;
  std::string temp_;
  TemporaryName held_;
  int fd_ = -1;
  unsigned mode_ = 0;
  int error_ = 0;
  std::string buffer_;
};

// Empty on success, else the reason, e.g. "not a regular file: left alone" or "No space left
// on device".
std::string write_file_whole(const std::string& path, std::string_view bytes);

}  // namespace pc
