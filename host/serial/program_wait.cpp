/*
 * Keeps one epoll set beside a list that maps each descriptor to its tag or its line. wait() looks
 * every woken descriptor up in that list, gathers the tags, and calls serve() on lines with the
 * list unlocked.
 */
#include "host/serial/program_wait.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace host {

ProgramWait::ProgramWait() : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {}

ProgramWait::~ProgramWait() {
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

bool ProgramWait::add(int fd, uint32_t tag) {
  if (epoll_fd_ < 0 || fd < 0) return false;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
  std::lock_guard lock(mutex_);
  entries_.push_back({fd, tag, nullptr});
  return true;
}

bool ProgramWait::add_line(int fd, Line* line) {
  if (epoll_fd_ < 0 || fd < 0) return false;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
  event.data.fd = fd;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
  std::lock_guard lock(mutex_);
  entries_.push_back({fd, 0, line});
  return true;
}

void ProgramWait::remove(int fd) {
  if (epoll_fd_ < 0 || fd < 0) return;
  std::lock_guard lock(mutex_);
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [fd](const Entry& e) { return e.fd == fd; });
  if (found == entries_.end()) return;
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  entries_.erase(found);
}

uint32_t ProgramWait::wait(int timeout_ms) {
  if (epoll_fd_ < 0) return 0;
  epoll_event events[8];
  int count;
  // Only an endless wait resumes after a signal. A timed one ends early: count is -1, the loop
  // below is skipped and the result is 0.
  do count = epoll_wait(epoll_fd_, events, 8, timeout_ms);
  while (count < 0 && errno == EINTR && timeout_ms < 0);
  uint32_t tags = 0;
  for (int i = 0; i < count; ++i) {
    Line* line = nullptr;
    {
      std::lock_guard lock(mutex_);
      for (const Entry& entry : entries_) {
        // A descriptor that an earlier serve() of this batch removed matches no entry, so line
        // stays null and nothing is called for it.
        if (entry.fd != events[i].data.fd) continue;
        tags |= entry.tag;
        line = entry.line;
      }
    }
    // Served without the set's lock: a line may take its device out (a lost device opened
    // again) while it serves.
    if (line && line->serve()) tags |= delivered;
  }
  return tags;
}

}  // namespace host
