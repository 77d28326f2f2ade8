#include "tests/support/far_end.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/process.h"

namespace host_harness {

PtyDevice::PtyDevice(const std::string& pty_device, const std::string& model) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  Streams streams;
  streams.stdout_fd = fds[1];
  pid_ = spawn({pty_device, model}, {}, streams);
  close(fds[1]);
  // It prints the slave's path once the far end runs.
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') slave_ += c;
  close(fds[0]);
}

PtyDevice::~PtyDevice() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace host_harness
