// The console in the start-up text mode: keys from a terminal (a pseudo-terminal here) in raw
// mode while they are read, the terminal put back afterwards, and stdin that is not a
// terminal read byte by byte with an Enter at its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Starts the probe with stdin from the given path and stdout to out_fd (-1: to stdin too),
// with setsid in a session of its own, so that a terminal becomes its controlling terminal.
pid_t start_probe(const char* stdin_path, int out_fd, bool setsid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdin_path, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd >= 0 ? out_fd : STDIN_FILENO, STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (setsid) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string probe = TERMINAL_PROBE;
  std::vector<std::string> env = {"PC_COM1=", "PC_COM2=", "PC_VIDEO="};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("PC_", 0) != 0) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {probe.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// Reads what is there within the time.
std::string read_some(int fd, std::chrono::milliseconds timeout) {
  std::string out;
  pollfd ready{fd, POLLIN, 0};
  char buf[256];
  while (poll(&ready, 1, static_cast<int>(timeout.count())) > 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, n);
    timeout = 50ms;
  }
  return out;
}

int exit_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_path_ = ptsname(master_);
    // Held open here too, so that its settings can be read after the probe has ended.
    slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    ASSERT_EQ(tcgetattr(slave_, &cooked_), 0);
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  bool raw() {
    termios now{};
    return tcgetattr(slave_, &now) == 0 && !(now.c_lflag & ICANON);
  }
  // Waits until the probe has the terminal in raw mode, i.e. is reading a key.
  bool wait_until_raw() {
    for (int i = 0; i < 1000 && !raw(); ++i) std::this_thread::sleep_for(5ms);
    return raw();
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  termios cooked_{};
};

TEST_F(Terminal, KeysAreReadRawAndTheTerminalIsPutBack) {
  const pid_t probe = start_probe(slave_path_.c_str(), -1, true);
  ASSERT_GT(probe, 0);
  std::string shown;
  // One key at a time, each typed while the probe is reading: Ctrl+C is a key, not a signal;
  // Enter is CR.
  for (const char key : std::string("a\x03\r\x1b")) {
    ASSERT_TRUE(wait_until_raw());
    ASSERT_EQ(write(master_, &key, 1), 1);
    shown += read_some(master_, 5s);
  }
  EXPECT_EQ(shown, "<97><3><13><27>");

  ASSERT_TRUE(wait_until_raw());
  kill(probe, SIGTERM);
  EXPECT_EQ(read_some(master_, 5s), "<-1>");
  EXPECT_EQ(exit_status(probe), 0);

  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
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
    EXPECT_EQ(read_some(out[0], 5s), row.shown) << "input \"" << row.input << "\"";
    EXPECT_EQ(exit_status(probe), 0);
    close(out[0]);
    unlink(path);
  }
}

}  // namespace
