// A device model behind a pseudo-terminal (host::PtyFarEnd), driven from the slave as a
// program drives a port: what the model makes of settings a pseudo-terminal carries only in
// part.

#include "host/serial/pty_far_end.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "devices/touch_controller.h"
#include "tests/support/pty_pair.h"
#include "tests/support/wait.h"

namespace {

using host_test::eventually;

bool set_speed(int fd, speed_t speed, tcflag_t size) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  tio.c_cflag = (tio.c_cflag & ~CSIZE) | size | CLOCAL | CREAD;
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// The bytes that came within the deadline, up to count.
std::string read_slave(int fd, size_t count) {
  std::string got;
  const auto give_up = std::chrono::steady_clock::now() + host_harness::default_deadline;
  while (got.size() < count && std::chrono::steady_clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    if (poll(&p, 1, 50) == 1 && ::read(fd, &c, 1) == 1) got.push_back(c);
  }
  return got;
}

// The bench's order: commands at 9600 8N1, then 1200 7N1, which the pseudo-terminal reads as
// 1200 8N1; modem lines it has none. The controller takes that for its 1200-baud phase.
TEST(PtyFarEnd, ControllerSendsItsReadyByteWhenTheSlaveGoesFrom9600To1200Baud) {
  devices::TouchController controller;
  host::PtyFarEnd far(controller);
  ASSERT_FALSE(far.slave().empty());
  const int fd = ::open(far.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(set_speed(fd, B9600, CS8));
  ASSERT_EQ(::write(fd, "Q", 1), 1);
  auto commands = [&] {
    std::string got;
    far.with_device([&](devices::Device&) { got = controller.commands_received(); });
    return got;
  };
  // The settings are looked at before the bytes that follow them.
  ASSERT_TRUE(eventually([&] { return commands() == "Q"; }));
  ASSERT_TRUE(set_speed(fd, B1200, CS7));
  EXPECT_EQ(read_slave(fd, 1), "\x09");
  ::close(fd);
}

}  // namespace
