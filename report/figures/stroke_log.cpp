#include "report/figures/stroke_log.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "report/figures/figures.h"

namespace report {

namespace {

constexpr size_t record_size = sizeof(StrokeRecord);
constexpr size_t block_records = 256;

// An unnamed file in $TMPDIR (else /tmp), which nothing can leave behind: made unnamed where
// the file system can (O_TMPFILE), else named and removed at once.
int unnamed_file() {
  const char* dir = std::getenv("TMPDIR");
  const std::string where = dir != nullptr && dir[0] == '/' ? dir : "/tmp";
#ifdef O_TMPFILE
  const int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = where + "/.touchreport-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

bool write_all(int fd, const unsigned char* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

bool read_all(int fd, unsigned char* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

}  // namespace

StrokeLog::StrokeLog() : fd_(unnamed_file()) {}

StrokeLog::~StrokeLog() {
  if (fd_ >= 0) ::close(fd_);
}

void StrokeLog::append(const StrokeRecord& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  ++count_;
  if (fd_ < 0) {
    memory_.insert(memory_.end(), bytes, bytes + record_size);
    return;
  }
  pending_.insert(pending_.end(), bytes, bytes + record_size);
  if (pending_.size() < block_records * record_size) return;
  if (write_all(fd_, pending_.data(), pending_.size(),
                static_cast<off_t>(in_file_ * record_size))) {
    in_file_ += pending_.size() / record_size;
    pending_.clear();
    return;
  }
  to_memory();
}

// The file stopped taking records: those it holds, and the rest, go to memory.
void StrokeLog::to_memory() {
  std::vector<unsigned char> held(in_file_ * record_size);
  if (!held.empty() && !read_all(fd_, held.data(), held.size(), 0)) {
    held.clear();
    damaged_ = true;
  }
  held.insert(held.end(), pending_.begin(), pending_.end());
  pending_.clear();
  memory_ = std::move(held);
  ::close(fd_);
  fd_ = -1;
  in_file_ = 0;
  count_ = memory_.size() / record_size;
}

bool StrokeLog::for_each(const std::function<void(const StrokeRecord&)>& f) const {
  StrokeRecord record;
  std::vector<unsigned char> block(block_records * record_size);
  for (size_t at = 0; at < in_file_;) {
    const size_t n = std::min(block_records, in_file_ - at);
    if (!read_all(fd_, block.data(), n * record_size, static_cast<off_t>(at * record_size)))
      return false;
    for (size_t k = 0; k < n; ++k) {
      std::memcpy(&record, block.data() + k * record_size, record_size);
      f(record);
    }
    at += n;
  }
  for (const std::vector<unsigned char>* held : {&memory_, &pending_}) {
    for (size_t at = 0; at + record_size <= held->size(); at += record_size) {
      std::memcpy(&record, held->data() + at, record_size);
      f(record);
    }
  }
  return !damaged_;
}

}  // namespace report
