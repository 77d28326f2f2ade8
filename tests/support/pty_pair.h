#pragma once
// A pseudo-terminal pair for tests: the slave is the port under test, the master its far end.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

namespace host_test {

struct PtyPair {
  int master = -1;
  std::string slave;
  int watch = -1;  // a second descriptor of the slave, opened before the line takes it

  PtyPair() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    watch = ::open(slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~PtyPair() {
    close_master();
    if (watch >= 0) ::close(watch);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  void close_master() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  void write(const std::string& bytes) const {
    [[maybe_unused]] auto n = ::write(master, bytes.data(), bytes.size());
  }
  // Reads count bytes, giving up after a generous deadline.
  std::string read(size_t count) const {
    std::string got;
    const auto give_up = std::chrono::steady_clock::now() + host_harness::default_deadline;
    while (got.size() < count && std::chrono::steady_clock::now() < give_up) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) == 1 && (p.revents & POLLIN)) {
        char c[64];
        const ssize_t n = ::read(master, c, std::min(sizeof c, count - got.size()));
        if (n > 0) got.append(c, static_cast<size_t>(n));
      }
    }
    return got;
  }
  // Bytes waiting in the slave's input, not yet read by anyone.
  int waiting() const {
    int count = 0;
    ioctl(watch, FIONREAD, &count);
    return count;
  }
  speed_t far_end_speed() const {
    termios tio{};
    tcgetattr(master, &tio);
    return cfgetospeed(&tio);
  }
};

// A receive handler that collects bytes; wait_for() returns once count have come (or after a
// generous deadline, with what came).
struct Collector {
  std::mutex mutex;
  std::condition_variable arrived;
  std::string bytes;

  static void handler(void* context, uint8_t byte) {
    auto* self = static_cast<Collector*>(context);
    std::lock_guard lock(self->mutex);
    self->bytes.push_back(static_cast<char>(byte));
    self->arrived.notify_all();
  }
  std::string wait_for(size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, host_harness::default_deadline, [&] { return bytes.size() >= count; });
    return bytes;
  }
  std::string so_far() {
    std::lock_guard lock(mutex);
    return bytes;
  }
};

// Polls fn until it returns true, giving up after a generous deadline.
template <class F>
bool eventually(F fn) {
  const auto give_up = std::chrono::steady_clock::now() + host_harness::default_deadline;
  while (!fn()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace host_test
