// The console in the start-up text mode: keys from a terminal (a pseudo-terminal here) in raw
// mode while they are read, the terminal put back afterwards, and stdin that is not a
// terminal read byte by byte with an Enter at its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/support/process.h"
#include "tests/support/terminal.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using host_harness::default_deadline;
using host_harness::read_next;
using host_harness::spawn;
using host_harness::Streams;
using host_harness::wait_for_exit;
using host_harness::wait_until;

// Starts the probe with stdin from the given path and stdout to out_fd (-1: to stdin too),
// with setsid in a session of its own, so that a terminal becomes its controlling terminal.
pid_t start_probe(const std::string& stdin_path, int out_fd, bool setsid) {
  Streams streams;
  streams.stdin_path = stdin_path;
  streams.stdout_fd = out_fd;
  streams.stdout_to_stdin = out_fd < 0;
  streams.new_session = setsid;
  return spawn({TERMINAL_PROBE}, {"PC_COM1=", "PC_COM2=", "PC_VIDEO=", "PC_CAPTURE="}, streams);
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(terminal_.name.empty());
    cooked_ = terminal_.settings();
  }

  bool raw() const { return !(terminal_.settings().c_lflag & ICANON); }
  // Waits until the probe has the terminal in raw mode, i.e. is reading a key.
  bool wait_until_raw() const {
    return wait_until([&] { return raw(); });
  }

  // The slave is held open here too, so that its settings can be read after the probe ended.
  host_harness::Terminal terminal_;
  termios cooked_{};
};

TEST_F(Terminal, KeysAreReadRawAndTheTerminalIsPutBack) {
  const pid_t probe = start_probe(terminal_.name, -1, true);
  ASSERT_GT(probe, 0);
  std::string shown;
  // One key at a time, each typed while the probe is reading: Ctrl+C is a key, not a signal;
  // Enter is CR.
  for (const char key : std::string("a\x03\r\x1b")) {
    ASSERT_TRUE(wait_until_raw());
    ASSERT_EQ(write(terminal_.master, &key, 1), 1);
    shown += read_next(terminal_.master);
  }
  EXPECT_EQ(shown, "<97><3><13><27>");

  ASSERT_TRUE(wait_until_raw());
  kill(probe, SIGTERM);
  EXPECT_EQ(read_next(terminal_.master), "<-1>");
  EXPECT_EQ(wait_for_exit(probe, default_deadline), 0);

  const termios after = terminal_.settings();
  EXPECT_EQ(after.c_lflag, cooked_.c_lflag);
  EXPECT_EQ(after.c_iflag, cooked_.c_iflag);
}

TEST(NotATerminal, InputEndsWithOneEnterThenQuit) {
  struct Row {
    const char* input;
    const char* shown;
  };
  const Row rows[] = {
      {"", "<13><-1>"},
      {"x\n", "<120><13><13><-1>"},
  };
  for (const Row& row : rows) {
    char path[] = "/tmp/terminal_input_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, row.input, strlen(row.input)), static_cast<ssize_t>(strlen(row.input)));
    close(fd);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t probe = start_probe(path, out[1], false);
    close(out[1]);
    ASSERT_GT(probe, 0);
    EXPECT_EQ(read_next(out[0]), row.shown) << "input \"" << row.input << "\"";
    EXPECT_EQ(wait_for_exit(probe, default_deadline), 0);
    close(out[0]);
    unlink(path);
  }
}

}  // namespace
