// mousedet on the host: the built-in mice, no ports at all, and a pseudo-terminal whose
// settings must be the same after the run as before.

#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "tests/support/program.h"
#include "tests/support/terminal.h"

namespace {

using namespace host_harness;

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome run_mousedet(const std::string& com1, const std::string& com2) {
  // Standard error joins standard output, so that a stray diagnostic shows in the findings.
  Options options;
  options.collect_stdout = true;
  Program mousedet(MOUSEDET, "", {"PC_COM1=" + com1, "PC_COM2=" + com2}, options);
  Outcome run;
  run.status = mousedet.wait_exit();
  run.out = mousedet.output();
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
  Terminal port;
  ASSERT_FALSE(port.name.empty());
  ASSERT_TRUE(port.set_unusual_settings());
  const termios before = port.settings();

  const Outcome run = run_mousedet(port.name, "");
  EXPECT_EQ(findings(run.out),
            "\r\nDetecting...COM1\r\nDetecting...COM2\r\nNo any mouse on your PC");
  EXPECT_EQ(run.status, 1);

  const termios after = port.settings();
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

}  // namespace
