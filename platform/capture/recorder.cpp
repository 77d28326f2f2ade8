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
  close_file();
}

// What did not fit once the file had reached its size, or could no longer be written, in the
// room kept for these lines; then the file is closed.
void Recorder::close_file() {
  if (fd_ < 0) return;
  Text& text = text_;
  text.clear();
  for (uint8_t port = 0; port <= port_pc; ++port) {
    if (lost_to_size_[port] == 0) continue;
    Event event;
    event.time_us = std::max<int64_t>(0, now_());
    event.port = port;
    event.kind = Kind::lost;
    event.value = static_cast<uint32_t>(std::min<uint64_t>(lost_to_size_[port], UINT32_MAX));
    text.add(format(event) + '\n', port);
  }
  if (!text.text.empty()) {
    // Said once already if the file is broken: these lines are its last try.
    const bool was_broken = broken_;
    broken_ = false;
    write(text, false);
    broken_ = broken_ || was_broken;
  }
  if (::close(fd_) != 0 && !broken_) fail(std::strerror(errno));
  fd_ = -1;
}

void Recorder::Text::add(const std::string& line, uint8_t port) {
  text += line;
  ends.emplace_back(text.size(), port);
}

void Recorder::Text::clear() {
  text.clear();
  ends.clear();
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

bool Recorder::open(const std::string& path, const std::vector<std::string>& not_over,
                    int version) {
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
  fd_ = fd;
  text_.clear();
  text_.add(header(version), 0);
  write(text_);
  if (writing()) return true;
  // Not even the format line went in (a full disk): nothing is left of the file, which would
  // otherwise stand there empty. Removed only while it is still the file opened.
  struct stat opened {};
  struct stat named {};
  if (fd_ >= 0 && ::fstat(fd_, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino && opened.st_size == 0)
    ::unlink(path.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return false;
}

void Recorder::note(const std::string& text) {
  flush();
  std::lock_guard lock(flush_mutex_);
  if (!writing()) return;
  // Written as stderr shows a name: no control character can end the comment.
  text_.clear();
  text_.add("# " + pc::printable(text) + "\n", 0);
  write(text_);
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
  Text& text = text_;
  text.clear();
  for (;;) {
    Slot& slot = slots_[dequeue_ & mask_];
    if (slot.sequence.load(std::memory_order_acquire) != dequeue_ + 1) break;
    const Event event = slot.event;
    slot.sequence.store(dequeue_ + mask_ + 1, std::memory_order_release);
    ++dequeue_;
    if (fd_ < 0) continue;
    const uint8_t port = std::min(event.port, port_pc);
    const std::string line = format(event) + '\n';
    if (broken_ || !room_for(text.text.size() + line.size())) {
      count_lost_to_size(port);
      continue;
    }
    text.add(line, port);
    if (text.text.size() >= 1 << 16) {
      write(text);
      text.clear();
    }
  }
  for (uint8_t port = 0; port <= port_pc; ++port) {
    const uint64_t lost = lost_[port].exchange(0, std::memory_order_relaxed);
    if (lost == 0) continue;
    lost_total_.fetch_add(lost, std::memory_order_relaxed);
    if (fd_ < 0) continue;
    if (broken_ || !room_for(text.text.size() + lost_line_room)) {
      lost_to_size_[port] += lost;
      continue;
    }
    Event event;
    event.time_us = std::max<int64_t>(0, now_());
    event.port = port;
    event.kind = Kind::lost;
    event.value = static_cast<uint32_t>(lost);
    text.add(format(event) + '\n', port);
  }
  write(text);
}

uint64_t Recorder::lost() const {
  return lost_total_.load(std::memory_order_relaxed) + lost_[0].load(std::memory_order_relaxed) +
         lost_[1].load(std::memory_order_relaxed) + lost_[2].load(std::memory_order_relaxed);
}

void Recorder::write(Text& text, bool keep_room) {
  if (fd_ < 0 || broken_ || text.text.empty()) return;
  size_t done = 0;
  int error = 0;
  while (done < text.text.size()) {
    const ssize_t n = ::write(fd_, text.text.data() + done, text.text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (error == 0) {
    bytes_ += done;
    return;
  }
  // The system took `done` bytes: keep the whole lines among them that leave room for the
  // lost lines, and count the rest.
  size_t kept = 0;
  for (const auto& [end, port] : text.ends) {
    if (end + (keep_room ? (port_pc + 1) * lost_line_room : 0) <= done) {
      kept = end;
    } else {
      ++lost_to_size_[port];
    }
  }
  bytes_ += kept;
  if (::ftruncate(fd_, static_cast<off_t>(bytes_)) != 0 ||
      ::lseek(fd_, static_cast<off_t>(bytes_), SEEK_SET) < 0) {
    fail(std::strerror(errno));
    return;
  }
  broken_ = true;
  if (!failed_) {
    failed_ = true;
    say_("capture " + path_ + ": not written: " + std::strerror(error));
  }
}

bool Recorder::room_for(uint64_t more) const {
  // Room is kept at the end for the lost lines of both ports and the PC.
  return bytes_ + more + (port_pc + 1) * lost_line_room <= size_limit_;
}

// An event that does not fit any more.
void Recorder::count_lost_to_size(uint8_t port) {
  ++lost_to_size_[std::min(port, port_pc)];
  if (full_ || broken_) return;
  full_ = true;
  const bool in_mib = size_limit_ % (uint64_t{1} << 20) == 0;
  say_("capture " + path_ + ": full at " +
       (in_mib ? std::to_string(size_limit_ >> 20) + " MiB"
               : std::to_string(size_limit_) + " bytes") +
       "; later events are counted in a lost line at the end");
}

// The recording goes on into nothing; the program is not disturbed.
void Recorder::fail(const std::string& what) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (failed_) return;
  failed_ = true;
  say_("capture " + path_ + ": not written: " + what);
}

}  // namespace capture
