// A key typed at the terminal's prompt ("ts.def is not found, press ENTER to continue") that
// the terminal sends as an escape sequence (an arrow key, a function key) is read whole as one
// key: nothing of it is left for the shell after the program ends, and nothing of it reaches
// the program as further keys.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tests/support/host_test.h"
#include "tests/support/program.h"
#include "tests/support/terminal.h"
#include "tests/support/wait.h"

namespace host_faults {
namespace {

using namespace host_harness;
using namespace std::chrono_literals;

// What waits on the terminal for whoever reads it next (the shell), taken without waiting.
std::string left_in_input(const Terminal& terminal) {
  termios tio = terminal.settings();
  tio.c_lflag &= ~ICANON;  // so that a part of a line can be read too
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  tcsetattr(terminal.slave, TCSANOW, &tio);
  char buf[64];
  const ssize_t got = read(terminal.slave, buf, sizeof buf);
  return got > 0 ? std::string(buf, static_cast<size_t>(got)) : "";
}

TEST_F(HostTest, AnArrowKeyAtThePromptIsReadWhole) {
  for (const char* key : {"\x1b[A", "\x1bOP", "\x1b[15~", "\x1b[1;5C"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(key)));
    Terminal terminal;
    ASSERT_FALSE(terminal.name.empty());
    Options options;
    options.terminal = terminal.name;
    options.ts_def.reset();
    Program touchtest(TOUCHTEST, display(), {"PC_COM1=controller", "PC_COM2="}, options);
    ASSERT_TRUE(terminal.wait_for("ts.def is not found, press ENTER to continue"));
    ASSERT_TRUE(wait_until([&] { return (terminal.settings().c_lflag & ICANON) == 0; }));
    const std::string bytes = key;
    ASSERT_EQ(write(terminal.master, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(touchtest.find_window());
    ASSERT_EQ(touchtest.wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK");
    kill(touchtest.pid(), SIGTERM);
    EXPECT_EQ(touchtest.wait_exit(), 0);
    EXPECT_EQ(left_in_input(terminal), "") << "left for the shell";
  }
}

// The prompt is answered without echo; its line is ended then, so that what comes next on the
// terminal (a line on stderr, the shell's prompt) starts a line of its own.
TEST_F(HostTest, ThePromptEndsItsLineOnceAnswered) {
  const std::string prompt = "ts.def is not found, press ENTER to continue";
  Terminal terminal;
  ASSERT_FALSE(terminal.name.empty());
  Options options;
  options.terminal = terminal.name;
  options.ts_def.reset();
  Program touchtest(TOUCHTEST, display(), {"PC_COM1=controller", "PC_COM2="}, options);
  ASSERT_TRUE(terminal.wait_for(prompt));
  ASSERT_TRUE(wait_until([&] { return (terminal.settings().c_lflag & ICANON) == 0; }));
  ASSERT_EQ(write(terminal.master, "\r", 1), 1);
  ASSERT_TRUE(touchtest.find_window());
  ASSERT_EQ(touchtest.wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK");
  kill(touchtest.pid(), SIGTERM);
  EXPECT_EQ(touchtest.wait_exit(), 0);
  terminal.read_until_quiet(100ms);
  std::string after = terminal.output.substr(terminal.output.find(prompt) + prompt.size());
  std::erase(after, '\r');  // the terminal may turn the newline into CR LF
  EXPECT_EQ(after, "\n");
}

}  // namespace
}  // namespace host_faults
