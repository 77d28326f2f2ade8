#pragma once
// The program thread's wait, as one epoll set: descriptors that end it (the window's X
// connection and wake-up eventfd, the terminal) and the lines' descriptors, whose work the
// waiting thread then does itself: the devices of tty lines, whose received bytes it delivers,
// and the timers of the built-in ports' wires, whose due events it runs (realtime_wire.h).
//
// A line's reader thread plays the serial interrupt while the program is busy. While the
// program waits here, a byte that arrives would wake two threads, the reader and then the
// program, for one delivery. So a line's device is in this set and in its reader's set, both
// with EPOLLEXCLUSIVE, added here first: the kernel then wakes the first of the two that is
// asleep in epoll_wait, this wait when the program is in it (the reader sleeps on), the reader
// otherwise. Each is added edge-triggered: whoever is woken takes everything the device has, as
// the UART's handler takes its whole FIFO, and a device whose bytes must wait (the gate shut)
// wakes nobody again until more come. A line serves under its own lock, so that the reader and
// the program deliver the bytes in the order they were read. A wire's timer is shared with its
// thread in the same way: the program runs what falls due while it waits, the wire's thread
// while it is busy.
//
// wait() is for one thread only (the program's); lines are added and removed from it too.

#include <cstdint>
#include <mutex>
#include <vector>

namespace host {

class ProgramWait {
 public:
  // A line whose bytes the waiting thread delivers.
  class Line {
   public:
    // Delivers what the line has received, if its gate is open; called by wait() when the
    // descriptor became readable (or hung up). Returns whether the receive handler got bytes.
    virtual bool serve() = 0;

   protected:
    ~Line() = default;
  };

  ProgramWait();
  ~ProgramWait();
  ProgramWait(const ProgramWait&) = delete;
  ProgramWait& operator=(const ProgramWait&) = delete;

  // The set could be made: without it nothing is added, and wait() waits on nothing.
  bool ok() const { return epoll_fd_ >= 0; }

  // Adds a descriptor that ends the wait while it is readable; wait() returns its tag.
  bool add(int fd, uint32_t tag);
  // Adds a line's descriptor, before the line's own thread adds it to its set (see above).
  bool add_line(int fd, Line* line);
  // Takes a descriptor or a line's descriptor out, before it is closed.
  void remove(int fd);

  // Waits up to timeout_ms (-1: without end) for a descriptor added with add() or a line's
  // descriptor; serves each line whose descriptor woke it. Returns the tags of the descriptors
  // that are readable, and `delivered` when a line's serve() handed the receive handler bytes
  // (0 after a timeout, or when only lines woke it and delivered nothing).
  uint32_t wait(int timeout_ms);
  // In wait()'s result; no tag of add()'s.
  static constexpr uint32_t delivered = 1u << 31;

 private:
  int epoll_fd_ = -1;
  std::mutex mutex_;
  struct Entry {
    int fd;
    uint32_t tag;  // add()'s, or 0 for a line
    Line* line;
  };
  std::vector<Entry> entries_;
};

}  // namespace host
