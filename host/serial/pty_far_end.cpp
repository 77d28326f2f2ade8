#include "host/serial/pty_far_end.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "host/serial/termios_settings.h"

namespace host {

namespace {

// How often the slave's line settings are looked at when no byte comes.
constexpr int settings_poll_ms = 5;

void signal_fd(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

}  // namespace

// A byte the slave has no room for is lost, as on a line nobody reads.
PtyFarEnd::PtyFarEnd(devices::Device& device)
    : wire_(
          [this](uint8_t byte) {
            while (::write(master_, &byte, 1) < 0 && errno == EINTR) {
            }
          },
          /*speed_only=*/true) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  if (const char* name = ptsname(master_)) slave_ = name;
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  closed_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (slave_.empty() || stop_fd_ < 0 || closed_fd_ < 0) return;
  wire_.start(device);
  thread_ = std::thread([this] { run(); });
}

PtyFarEnd::~PtyFarEnd() {
  unplug();
  if (closed_fd_ >= 0) ::close(closed_fd_);
}

void PtyFarEnd::unplug() {
  if (thread_.joinable()) {
    signal_fd(stop_fd_);
    thread_.join();
  }
  wire_.stop();
  if (master_ >= 0) ::close(master_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
  master_ = stop_fd_ = -1;
}

void PtyFarEnd::run() {
  bool opened = false;  // the slave has been used since the far end began
  pc::LineSettings told;
  for (;;) {
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {master_, POLLIN, 0}};
    if (poll(fds, 2, settings_poll_ms) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) return;
    ssize_t n = 0;
    uint8_t buffer[256];
    if (fds[1].revents & POLLIN) n = ::read(master_, buffer, sizeof buffer);
    if ((fds[1].revents & POLLHUP) && n <= 0) {
      // No slave is open: a hang-up is reported until one is opened again.
      if (opened) signal_fd(closed_fd_);
      opened = false;
      pollfd stop{stop_fd_, POLLIN, 0};
      if (poll(&stop, 1, settings_poll_ms) > 0) return;
      continue;
    }
    opened = true;
    // The settings first: a program that sets the line and writes at once must not have its
    // first bytes judged at the settings from before.
    termios tio{};
    if (tcgetattr(master_, &tio) == 0) {
      const pc::LineSettings settings = decode_line_settings(tio);
      if (!(settings == told)) {
        told = settings;
        wire_.pc_set_line_settings(settings);
        wire_.pc_set_modem_lines(true, true, true);
      }
    }
    for (ssize_t i = 0; i < n; ++i) wire_.pc_byte_arrived(buffer[i]);
  }
}

}  // namespace host
