// pty_device NAME: runs the device model NAME ("controller", "mouse", "mouse-systems" or
// "silent") on the master side of a new pseudo-terminal and prints the slave's path, so that
// a program can be pointed at it (PC_COM1=/dev/pts/N). Bytes from the slave reach the device
// as they are read; the device's bytes are written at their arrival times. A pseudo-terminal
// has no modem lines, so DTR and RTS count as on, told to the device after every change of
// the line settings. Ends on SIGTERM or SIGINT, or when the slave, once opened, is closed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "devices/catalog.h"
#include "platform/host/realtime_wire.h"
#include "platform/host/serial_tty.h"

namespace {

// How often the slave's line settings are looked at.
constexpr int settings_poll_ms = 5;

int fail(const char* what) {
  std::fprintf(stderr, "pty_device: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pty_device controller|mouse|mouse-systems|silent\n");
    return 2;
  }
  const std::string name = argv[1];
  std::unique_ptr<devices::Device> device =
      name == "silent" ? std::make_unique<devices::Device>() : devices::make_device(name);
  if (!device) {
    std::fprintf(stderr, "pty_device: no device called \"%s\"\n", name.c_str());
    return 2;
  }

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return fail("posix_openpt");
  const char* slave = ptsname(master);
  if (slave == nullptr) return fail("ptsname");

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signal_fd < 0) return fail("signalfd");

  // A byte the slave has no room for is lost, as on a line nobody reads.
  host::RealtimeWire wire([master](uint8_t byte) {
    while (::write(master, &byte, 1) < 0 && errno == EINTR) {
    }
  });
  wire.start(*device);

  std::printf("%s\n", slave);
  std::fflush(stdout);

  bool opened = false;  // the slave has been opened since we started
  pc::LineSettings told;
  for (;;) {
    // Until the slave is opened the master reports POLLHUP all the time, so it is watched
    // only through the settings poll's timeout.
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {master, POLLIN, 0}};
    const int ready = poll(fds, 2, settings_poll_ms);
    if (ready < 0 && errno != EINTR) return fail("poll");
    if (fds[0].revents & POLLIN) break;
    const short events = fds[1].revents;
    ssize_t n = 0;
    uint8_t buffer[256];
    if (events & POLLIN) n = ::read(master, buffer, sizeof buffer);
    if ((events & POLLHUP) && n <= 0) {
      if (opened) break;               // the slave was closed
      poll(fds, 1, settings_poll_ms);  // not opened yet: wait without spinning
      if (fds[0].revents & POLLIN) break;
      continue;
    }
    opened = true;
    // The settings first: the bytes just read were sent at the settings in force now, and a
    // program that sets the line and writes at once must not have its first bytes judged at
    // the settings from before.
    termios tio{};
    if (tcgetattr(master, &tio) == 0) {
      const pc::LineSettings settings = host::decode_line_settings(tio);
      if (!(settings == told)) {
        told = settings;
        wire.pc_set_line_settings(settings);
        wire.pc_set_modem_lines(true, true, true);
      }
    }
    for (ssize_t i = 0; i < n; ++i) wire.pc_byte_arrived(buffer[i]);
  }
  wire.stop();
  close(master);
  return 0;
}
