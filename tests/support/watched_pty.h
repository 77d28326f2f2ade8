#pragma once
// A pseudo-terminal for tests that a program must leave alone: in settings no program would
// choose, and watched with inotify for being opened, read or written. Only the master is held
// here (its settings are the slave's), so every event is someone else's.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace host_harness {

struct WatchedPty {
  int master = -1;
  std::string slave;  // the path to name as a port
  int watch = -1;
  termios before{};

  WatchedPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ptsname(master);
    tcgetattr(master, &before);
    cfsetispeed(&before, B4800);
    cfsetospeed(&before, B4800);
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
    before.c_lflag |= ECHO | ICANON;
    tcsetattr(master, TCSANOW, &before);
    tcgetattr(master, &before);
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch, slave.c_str(), IN_OPEN | IN_MODIFY | IN_ACCESS);
  }
  ~WatchedPty() {
    if (watch >= 0) close(watch);
    if (master >= 0) close(master);
  }
  WatchedPty(const WatchedPty&) = delete;
  WatchedPty& operator=(const WatchedPty&) = delete;

  // Whether anyone opened, read or wrote the slave since the last look.
  bool touched() const {
    alignas(inotify_event) char events[1024];
    return read(watch, events, sizeof events) > 0;
  }
  bool settings_as_before() const {
    termios now{};
    tcgetattr(master, &now);
    return cfgetospeed(&now) == cfgetospeed(&before) && now.c_cflag == before.c_cflag &&
           now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag &&
           now.c_lflag == before.c_lflag;
  }
};

}  // namespace host_harness
