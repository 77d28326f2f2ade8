// mousedet on the host: the built-in mice, no ports at all, and a pseudo-terminal whose
// settings must be the same after the run as before.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/host_window/xvfb.h"

namespace {

using namespace std::chrono_literals;

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome run_mousedet(const std::string& com1, const std::string& com2) {
  int fds[2];
  Outcome run;
  if (pipe(fds) != 0) return run;
  // Standard error joins standard output, so that a stray diagnostic shows in the findings.
  const pid_t pid = xvfb::spawn({"/bin/sh", "-c", "exec \"$0\" 2>&1", MOUSEDET},
                                {"PC_COM1=" + com1, "PC_COM2=" + com2}, {}, fds[1]);
  close(fds[1]);
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) run.out.append(buf, n);
  close(fds[0]);
  run.status = xvfb::wait_for_exit(pid, 20s);
  return run;
}

// What follows the banner.
std::string findings(const std::string& out) {
  const size_t at = out.find("\r\nDetecting");
  return at == std::string::npos ? out : out.substr(at);
}

TEST(HostMousedet, NamesTheBuiltInMiceAndSaysWhenThereIsNone) {
  struct Row {
    const char* com1;
    const char* com2;
    const char* expected;
    int status;
  };
  const Row rows[] = {
      {"mouse", "", "\r\nDetecting...COM1\r\nMicrosoft compatible mouse Found ", 0},
      {"", "mouse-systems", "\r\nDetecting...COM1\r\nDetecting...COM2\r\nMouse system mouse Found ",
       0},
      {"", "", "\r\nDetecting...COM1\r\nDetecting...COM2\r\nNo any mouse on your PC", 1},
  };
  for (const Row& row : rows) {
    const Outcome run = run_mousedet(row.com1, row.com2);
    EXPECT_EQ(findings(run.out), row.expected) << row.com1 << "," << row.com2;
    EXPECT_EQ(run.status, row.status) << row.com1 << "," << row.com2;
  }
}

TEST(HostMousedet, LeavesAPseudoTerminalAsItFoundIt) {
  int master = -1;
  int slave = -1;
  char name[64];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  cfsetispeed(&before, B4800);
  cfsetospeed(&before, B4800);
  before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(slave, &before), 0);

  const Outcome run = run_mousedet(name, "");
  EXPECT_EQ(findings(run.out),
            "\r\nDetecting...COM1\r\nDetecting...COM2\r\nNo any mouse on your PC");
  EXPECT_EQ(run.status, 1);

  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  close(slave);
  close(master);
}

}  // namespace
