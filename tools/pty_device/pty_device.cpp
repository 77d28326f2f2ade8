// pty_device NAME: runs the device model NAME ("controller", "mouse", "mouse-systems" or
// "silent") on the master side of a new pseudo-terminal and prints the slave's path, so that
// a program can be pointed at it (PC_COM1=/dev/pts/N); see host::PtyFarEnd. Ends on SIGTERM
// or SIGINT, or when the slave, once opened, is closed.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "devices/catalog.h"
#include "host/serial/pty_far_end.h"
#include "platform/stderr_line.h"

namespace {

int fail(const char* what) {
  const int err = errno;
  pc::say_on_stderr(std::string(what) + ": " + std::strerror(err));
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
    pc::say_on_stderr("no device called \"" + name + "\"");
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signal_fd < 0) return fail("signalfd");

  host::PtyFarEnd far_end(*device);
  if (far_end.slave().empty()) return fail("posix_openpt");
  std::printf("%s\n", far_end.slave().c_str());
  std::fflush(stdout);

  // Until a signal, or until the slave, once opened, is closed.
  pollfd fds[2] = {{signal_fd, POLLIN, 0}, {far_end.closed_fd(), POLLIN, 0}};
  while (poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  far_end.unplug();
  return 0;
}
