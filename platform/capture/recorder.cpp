#include "platform/capture/recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/stderr_line.h"

namespace capture {

namespace {

size_t power_of_two_at_least(size_t n) {
  size_t p = 2;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

Recorder::Recorder(TimeSource now, size_t capacity, Say say)
    : now_(std::move(now)),
      say_(say ? std::move(say) : Say([](const std::string& line) { pc::say_on_stderr(line); })),
      mask_(power_of_two_at_least(capacity) - 1),
      slots_(std::make_unique<Slot[]>(mask_ + 1)) {
  for (size_t i = 0; i <= mask_; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
}

Recorder::~Recorder() {
  flush();
  std::lock_guard lock(flush_mutex_);
  // What did not fit once the file had reached its size, in the room kept for these lines.
  std::string text;
  for (uint8_t port = 0; port < 2; ++port) {
    if (lost_to_size_[port] == 0) continue;
    Event event;
    event.time_us = std::max<int64_t>(0, now_());
    event.port = port;
    event.kind = Kind::lost;
    event.value = static_cast<uint32_t>(std::min<uint64_t>(lost_to_size_[port], UINT32_MAX));
    text += format(event) + '\n';
  }
  write(text);
  if (file_ != nullptr && std::fclose(file_) != 0) fail(std::strerror(errno));
  file_ = nullptr;
}

namespace {

// Is the open file fd empty, or does its first line name the capture format?
bool empty_or_capture(int fd) {
  char head[64] = {};
  ssize_t got;
  do {
    got = ::pread(fd, head, sizeof head - 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return got == 0;
  std::string_view first(head, static_cast<size_t>(got));
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  const std::string_view name = first.substr(0, first.find(' '));
  const std::string_view rest = name.size() < first.size() ? first.substr(name.size() + 1) : "";
  return name == format_name && !rest.empty() &&
         rest.find_first_not_of("0123456789") == std::string_view::npos;
}

// Is the open file fd one of these paths?
bool one_of(int fd, const std::vector<std::string>& paths) {
  struct stat mine {};
  if (fstat(fd, &mine) != 0) return false;
  for (const std::string& path : paths) {
    struct stat other {};
    if (::stat(path.c_str(), &other) == 0 && other.st_dev == mine.st_dev &&
        other.st_ino == mine.st_ino)
      return true;
  }
  return false;
}

}  // namespace

bool Recorder::open(const std::string& path, const std::vector<std::string>& not_over) {
  std::lock_guard lock(flush_mutex_);
  path_ = path;
  // Created where nothing is, or opened where a capture is, without following a link and
  // without truncating it before it has been looked at.
  pc::FileError error;
  const int fd = pc::open_regular(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644, error);
  if (fd < 0) {
    fail(pc::describe(error));
    return false;
  }
  const char* refused = one_of(fd, not_over)    ? "it is the file being replayed"
                        : !empty_or_capture(fd) ? "it exists and is not a capture"
                                                : nullptr;
  if (refused != nullptr || ftruncate(fd, 0) != 0) {
    const std::string reason = refused != nullptr ? refused : std::strerror(errno);
    ::close(fd);
    fail(reason);
    return false;
  }
  file_ = fdopen(fd, "w");
  if (file_ == nullptr) {
    ::close(fd);
    fail(std::strerror(errno));
    return false;
  }
  write(header());
  if (file_ != nullptr && std::fflush(file_) != 0) fail(std::strerror(errno));
  return file_ != nullptr;
}

void Recorder::note(const std::string& text) {
  flush();
  std::lock_guard lock(flush_mutex_);
  write("# " + text + "\n");
}

void Recorder::record(uint8_t port, Kind kind, uint32_t value, const pc::LineSettings& settings) {
  Event event;
  event.time_us = now_();
  event.port = port;
  event.kind = kind;
  event.value = value;
  event.settings = settings;
  enqueue(event);
}

void Recorder::record(const Event& event) {
  enqueue(event);
}

void Recorder::enqueue(const Event& given) {
  const Event* event = &given;
  // A time before the start would make a line no reader takes.
  Event clamped;
  if (given.time_us < 0) {
    clamped = given;
    clamped.time_us = 0;
    event = &clamped;
  }
  const uint8_t port = std::min(given.port, port_pc);
  size_t position = enqueue_.load(std::memory_order_relaxed);
  Slot* slot = nullptr;
  for (;;) {
    slot = &slots_[position & mask_];
    const size_t sequence = slot->sequence.load(std::memory_order_acquire);
    const auto lag = static_cast<std::ptrdiff_t>(sequence - position);
    if (lag == 0) {
      if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
    } else if (lag < 0) {
      // Full: the writer is behind by a whole ring. Counted, and said in the file later.
      lost_[port].fetch_add(1, std::memory_order_relaxed);
      return;
    } else {
      position = enqueue_.load(std::memory_order_relaxed);
    }
  }
  slot->event = *event;
  slot->sequence.store(position + 1, std::memory_order_release);
}

void Recorder::flush() {
  std::lock_guard lock(flush_mutex_);
  std::string text;
  for (;;) {
    Slot& slot = slots_[dequeue_ & mask_];
    if (slot.sequence.load(std::memory_order_acquire) != dequeue_ + 1) break;
    const Event event = slot.event;
    slot.sequence.store(dequeue_ + mask_ + 1, std::memory_order_release);
    ++dequeue_;
    if (file_ == nullptr) continue;
    const std::string line = format(event) + '\n';
    if (!room_for(text.size() + line.size())) {
      count_lost_to_size(event.port);
      continue;
    }
    text += line;
    if (text.size() >= 1 << 16) {
      write(text);
      text.clear();
    }
  }
  for (uint8_t port = 0; port <= port_pc; ++port) {
    const uint64_t lost = lost_[port].exchange(0, std::memory_order_relaxed);
    if (lost == 0) continue;
    lost_total_.fetch_add(lost, std::memory_order_relaxed);
    if (!room_for(text.size() + lost_line_room)) {
      lost_to_size_[port] += lost;
      continue;
    }
    Event event;
    event.time_us = std::max<int64_t>(0, now_());
    event.port = port;
    event.kind = Kind::lost;
    event.value = static_cast<uint32_t>(lost);
    text += format(event);
    text += '\n';
  }
  write(text);
  if (file_ != nullptr && std::fflush(file_) != 0) fail(std::strerror(errno));
}

uint64_t Recorder::lost() const {
  return lost_total_.load(std::memory_order_relaxed) + lost_[0].load(std::memory_order_relaxed) +
         lost_[1].load(std::memory_order_relaxed) + lost_[2].load(std::memory_order_relaxed);
}

void Recorder::write(const std::string& text) {
  if (file_ == nullptr || text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) fail(std::strerror(errno));
  bytes_ += text.size();
}

bool Recorder::room_for(uint64_t more) const {
  // Room is kept at the end for the lost lines of both ports.
  return bytes_ + more + 2 * lost_line_room <= size_limit_;
}

// An event that does not fit any more. Events of the PC itself count with COM1's: a lost
// line belongs to a port.
void Recorder::count_lost_to_size(uint8_t port) {
  ++lost_to_size_[port == 1 ? 1 : 0];
  if (full_) return;
  full_ = true;
  const bool in_mib = size_limit_ % (uint64_t{1} << 20) == 0;
  say_("capture " + path_ + ": full at " +
       (in_mib ? std::to_string(size_limit_ >> 20) + " MiB"
               : std::to_string(size_limit_) + " bytes") +
       "; later events are counted in a lost line at the end");
}

// The recording goes on into nothing; the program is not disturbed.
void Recorder::fail(const std::string& what) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (failed_) return;
  failed_ = true;
  say_("capture " + path_ + ": not written: " + what);
}

}  // namespace capture
