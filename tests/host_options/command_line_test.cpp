// The real programs asked for their help or version, or given a command line they do not
// take, with a pseudo-terminal named as their ports: they say what they must, end with their
// status, and neither open the pseudo-terminal nor change its settings.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/work_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Outcome {
  int status = -1;  // the exit status, or -1 when it did not end by itself in time
  std::string out;
  std::string err;
};

// Runs argv with the environment entries added, its standard output and error apart.
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<std::string> environment;
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& extra : env) replaced |= name_of(*e) == name_of(extra);
    if (!replaced) environment.emplace_back(*e);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  auto c_strings = [](const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
  };
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp = c_strings(environment);

  Outcome outcome;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&outcome.out, &outcome.err};
  for (int open = 2; open > 0 && std::chrono::steady_clock::now() < deadline;) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[512];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  if (pid > 0) {
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return outcome;
      }
      usleep(10000);
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return outcome;
}

// A pseudo-terminal in settings no program would choose, watched for being opened. Only the
// master is held here: its settings are the slave's.
struct WatchedPty {
  int master = -1;
  std::string slave;
  int watch = -1;
  termios before{};

  WatchedPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ptsname(master);
    tcgetattr(master, &before);
    cfsetispeed(&before, B4800);
    cfsetospeed(&before, B4800);
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
    before.c_lflag |= ECHO | ICANON;
    tcsetattr(master, TCSANOW, &before);
    tcgetattr(master, &before);
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch, slave.c_str(), IN_OPEN | IN_MODIFY | IN_ACCESS);
  }
  ~WatchedPty() {
    if (watch >= 0) close(watch);
    if (master >= 0) close(master);
  }

  // Whether anyone opened, read or wrote the slave since the last look.
  bool touched() const {
    alignas(inotify_event) char events[1024];
    return read(watch, events, sizeof events) > 0;
  }
  bool settings_as_before() const {
    termios now{};
    tcgetattr(master, &now);
    return cfgetospeed(&now) == cfgetospeed(&before) && now.c_cflag == before.c_cflag &&
           now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag &&
           now.c_lflag == before.c_lflag;
  }
};

const char* const version = TB_VERSION;

TEST(ProgramCommandLine, HelpVersionAndErrorsLeaveThePortsAlone) {
  WatchedPty pty;
  ASSERT_FALSE(pty.slave.empty());
  ASSERT_GE(pty.watch, 0);
  ASSERT_FALSE(pty.touched());
  struct Program {
    const char* name;
    const char* path;
  };
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;  // its beginning
    std::string err;  // its beginning; a row with an error wants exactly one line
  };
  for (const Program program : {Program{"touchtest", TOUCHTEST}, Program{"mousedet", MOUSEDET}}) {
    const std::string name = program.name;
    const std::string usage =
        "; usage: " + name + " [OPTION]... (" + name + " --help lists them)\n";
    const Row rows[] = {
        {{"--help"}, 0, "Usage: " + name + " [OPTION]...\n", ""},
        {{"--com1", pty.slave, "--help"}, 0, "Usage: " + name + " [OPTION]...\n", ""},
        {{"--version"}, 0, name + " " + version + "\n", ""},
        {{"--com2=" + pty.slave, "--version"}, 0, name + " " + version + "\n", ""},
        {{"--frobnicate"}, 2, "", name + ": unknown option \"--frobnicate\"" + usage},
        {{"--com1", pty.slave, "-q"}, 2, "", name + ": unknown option \"-q\"" + usage},
        {{"COM1"}, 2, "", name + ": unexpected argument \"COM1\"" + usage},
        {{"--com2"}, 2, "", name + ": option --com2 needs a value (DEV)" + usage},
    };
    for (const Row& row : rows) {
      std::vector<std::string> argv = {program.path};
      argv.insert(argv.end(), row.args.begin(), row.args.end());
      SCOPED_TRACE(::testing::PrintToString(argv));
      const Outcome run_ = run(argv, {"PC_COM1=" + pty.slave, "PC_COM2=" + pty.slave});
      EXPECT_EQ(run_.status, row.status);
      EXPECT_EQ(run_.out.substr(0, row.out.size()), row.out);
      if (row.out.empty()) {
        EXPECT_EQ(run_.out, "");
      }
      if (row.err.empty()) {
        EXPECT_EQ(run_.err, "");
      } else {
        EXPECT_EQ(run_.err, row.err);
      }
      EXPECT_FALSE(pty.touched());
      EXPECT_TRUE(pty.settings_as_before());
    }
  }
}

// The help lists every option the program takes, with its variable where it has one.
TEST(ProgramCommandLine, HelpNamesTheOptionsAndTheirVariables) {
  const Outcome touchtest = run({TOUCHTEST, "--help"}, {"PC_COM1=", "PC_COM2="});
  for (const char* word : {"--com1 DEV", "PC_COM1", "--com2 DEV", "PC_COM2", "--video ADAPTER",
                           "PC_VIDEO", "--capture FILE", "PC_CAPTURE", "--fullscreen", "--scale N",
                           "--list-ports", "--help", "--version", "Exit status"}) {
    EXPECT_NE(touchtest.out.find(word), std::string::npos) << word;
  }
  const Outcome mousedet = run({MOUSEDET, "--help"}, {"PC_COM1=", "PC_COM2="});
  EXPECT_NE(mousedet.out.find("--com1 DEV"), std::string::npos);
  EXPECT_NE(mousedet.out.find("Exit status: 0 when a mouse was found, 1 when none was"),
            std::string::npos);
  EXPECT_EQ(mousedet.out.find("--video"), std::string::npos);
  for (const Outcome* outcome : {&touchtest, &mousedet}) {
    size_t widest = 0;
    for (size_t at = 0, end; (end = outcome->out.find('\n', at)) != std::string::npos; at = end + 1)
      widest = std::max(widest, end - at);
    EXPECT_LE(widest, 80u);
  }
}

TEST(ProgramCommandLine, ListPortsOpensNoPortNamed) {
  WatchedPty pty;
  ASSERT_GE(pty.watch, 0);
  for (const char* program : {TOUCHTEST, MOUSEDET}) {
    const Outcome run_ =
        run({program, "--list-ports"}, {"PC_COM1=" + pty.slave, "PC_COM2=" + pty.slave});
    EXPECT_EQ(run_.status, 0);
    EXPECT_EQ(run_.err, "");
    EXPECT_FALSE(run_.out.empty());
    for (size_t at = 0, end; (end = run_.out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = run_.out.substr(at, end - at);
      EXPECT_TRUE(line.starts_with("/dev/") || line == "no serial ports found") << line;
    }
    EXPECT_FALSE(pty.touched());
    EXPECT_TRUE(pty.settings_as_before());
  }
}

// A keyword in the wrong case is no path: the line that says so hints at the keyword.
TEST(ProgramCommandLine, AMistypedKeywordGetsAHint) {
  test_support::WorkDir dir;
  const Outcome by_variable = run({MOUSEDET}, {"PC_COM1=Controller", "PC_COM2="});
  EXPECT_NE(by_variable.err.find(
                "mousedet: COM1 Controller: no such device; did you mean \"controller\"?\n"),
            std::string::npos)
      << by_variable.err;
  const Outcome by_option = run({MOUSEDET, "--com1=", "--com2", "mouse-system"}, {});
  EXPECT_NE(by_option.err.find(
                "mousedet: COM2 mouse-system: no such device; did you mean \"mouse-systems\"?\n"),
            std::string::npos)
      << by_option.err;
  EXPECT_EQ(by_option.status, 1);  // no mouse found
}

}  // namespace
