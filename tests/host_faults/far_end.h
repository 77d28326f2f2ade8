#pragma once
// A touch controller model on the far end of a new pseudo-terminal, run in this process so
// that a test can make it touch the panel, write bytes of its own, or be unplugged (the master
// closed at once, as when a USB adapter is pulled out). The slave is the port to name.
//
// As in tools/pty_device: bytes from the slave reach the model as they are read, the model's
// bytes are written at their arrival times, and a pseudo-terminal having no modem lines, DTR
// and RTS count as on, told to the model after every change of the slave's line settings.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "devices/touch_controller.h"
#include "platform/host/realtime_wire.h"
#include "platform/host/serial_tty.h"

namespace host_faults {

class FarEnd {
 public:
  explicit FarEnd(devices::TouchController::Settings settings = {})
      : controller_(settings), wire_([this](uint8_t byte) {
          while (::write(master_, &byte, 1) < 0 && errno == EINTR) {
          }
        }) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = ptsname(master_);
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    wire_.start(controller_);
    thread_ = std::thread([this] { run(); });
  }
  ~FarEnd() { unplug(); }
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  // The path to name as a port; empty when no pseudo-terminal could be made.
  const std::string& slave() const { return slave_; }
  int master() const { return master_; }

  // Runs fn with the model, under the wire's lock.
  void with_controller(const std::function<void(devices::TouchController&)>& fn) {
    wire_.with_device([&](devices::Device&) { fn(controller_); });
  }
  std::string commands() {
    std::string got;
    with_controller([&](devices::TouchController& c) { got = c.commands_received(); });
    return got;
  }

  // The adapter pulled out: the model stops and the master is closed, so the slave's holder
  // sees a hang-up.
  void unplug() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    wire_.stop();
    if (master_ >= 0) ::close(master_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
    master_ = stop_fd_ = -1;
  }

 private:
  // How often the slave's line settings are looked at.
  static constexpr int settings_poll_ms = 5;

  void run() {
    pc::LineSettings told;
    for (;;) {
      pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {master_, POLLIN, 0}};
      if (poll(fds, 2, settings_poll_ms) < 0 && errno != EINTR) return;
      if (fds[0].revents & POLLIN) return;
      ssize_t n = 0;
      uint8_t buffer[256];
      if (fds[1].revents & POLLIN) n = ::read(master_, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) wire_.pc_byte_arrived(buffer[i]);
      if ((fds[1].revents & POLLHUP) && n <= 0) {
        // The slave was closed: the master reports a hang-up until it is opened again.
        pollfd stop{stop_fd_, POLLIN, 0};
        if (poll(&stop, 1, settings_poll_ms) > 0) return;
        continue;
      }
      termios tio{};
      if (tcgetattr(master_, &tio) == 0) {
        const pc::LineSettings settings = host::decode_line_settings(tio);
        if (!(settings == told)) {
          told = settings;
          wire_.pc_set_line_settings(settings);
          wire_.pc_set_modem_lines(true, true, true);
        }
      }
    }
  }

  devices::TouchController controller_;
  int master_ = -1;
  int stop_fd_ = -1;
  std::string slave_;
  host::RealtimeWire wire_;
  std::thread thread_;
};

}  // namespace host_faults
