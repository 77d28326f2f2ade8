// The UUCP lock file beside a serial device: a live program's lock refuses the port with its
// pid, a dead program's is taken over, one we cannot read is left alone; ours is written where
// the folder lets us, names this process, and is removed when the port closes.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/serial/interrupts.h"
#include "host/serial/serial_tty.h"
#include "host/serial/uucp_lock.h"
#include "tests/support/pty_pair.h"

namespace {

using host::TtySerialLine;

std::string pid_text(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// A process that is alive until the test ends it.
struct Sleeper {
  Sleeper() {
    pid = fork();
    if (pid == 0) {
      pause();
      _exit(0);
    }
  }
  ~Sleeper() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid;
};

// The pid of a process that has ended and been reaped.
pid_t dead_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

class UucpLockFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (std::filesystem::temp_directory_path() / "uucp-lock-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string lock_path() const { return dir + "/" + host::uucp_lock_name(pty.slave); }
  void write_lock(const std::string& text) const { std::ofstream(lock_path()) << text; }
  std::string lock_text() const {
    std::ifstream in(lock_path());
    if (!in) return "(none)";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::unique_ptr<TtySerialLine> open(std::string* error, std::string lock_dir = "") {
    host::TtyOptions options;
    options.lock_dir = lock_dir.empty() ? dir : lock_dir;
    options.say = [](const std::string&) {};
    return TtySerialLine::open(pty.slave, interrupts, nullptr, std::move(options), error);
  }

  host_test::PtyPair pty;
  host::HostInterruptLock interrupts;
  std::string dir;
};

TEST(UucpLockName, IsTheDeviceNamedAfterDevWithLinksFollowed) {
  EXPECT_EQ(host::uucp_lock_name("/dev/ttyUSB7-absent"), "LCK..ttyUSB7-absent");
  EXPECT_EQ(host::uucp_lock_name("/dev/pts/absent"), "LCK..pts_absent");
  EXPECT_EQ(host::uucp_lock_name("/elsewhere/ttyX"), "LCK..ttyX");
  host_test::PtyPair pty;
  const std::string link =
      (std::filesystem::temp_directory_path() / ("uucp-link-" + std::to_string(getpid()))).string();
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty.slave, link);
  EXPECT_EQ(host::uucp_lock_name(link), host::uucp_lock_name(pty.slave));
  EXPECT_EQ(host::uucp_lock_name(pty.slave), "LCK.." + pty.slave.substr(5).replace(3, 1, "_"));
  std::filesystem::remove(link);
}

TEST_F(UucpLockFile, OursNamesThisProcessWhileOpenAndGoesWithTheClose) {
  std::string error;
  auto line = open(&error);
  ASSERT_NE(line, nullptr) << error;
  EXPECT_EQ(lock_text(), pid_text(getpid()));
  line.reset();
  EXPECT_EQ(lock_text(), "(none)");
}

TEST_F(UucpLockFile, ALiveHoldersLockRefusesThePortAndStays) {
  Sleeper holder;
  write_lock(pid_text(holder.pid));
  std::string error;
  EXPECT_EQ(open(&error), nullptr);
  EXPECT_EQ(error, "in use by another program (pid " + std::to_string(holder.pid) + ")");
  EXPECT_EQ(lock_text(), pid_text(holder.pid));
}

TEST_F(UucpLockFile, OthersLocksAreTakenOverOrLeftAloneByWhatTheyHold) {
  struct Row {
    const char* what;
    std::string held;
    std::string while_open;  // the file while the port is open
    std::string after;       // and once it is closed
  };
  const std::string stale = pid_text(dead_pid());
  const std::string ours = pid_text(getpid());
  for (const Row& row :
       {Row{"a dead program's", stale, ours, "(none)"},
        Row{"one in the old form, with blanks", "  " + stale.substr(2), ours, "(none)"},
        Row{"one without a pid", "not a lock\n", "not a lock\n", "not a lock\n"},
        Row{"an empty one", "", "", ""}}) {
    write_lock(row.held);
    std::string error;
    auto line = open(&error);
    EXPECT_NE(line, nullptr) << row.what << ": " << error;
    EXPECT_EQ(lock_text(), row.while_open) << row.what;
    line.reset();
    EXPECT_EQ(lock_text(), row.after) << row.what;
    std::filesystem::remove(lock_path());
  }
}

TEST_F(UucpLockFile, AFolderThatCannotBeWrittenLeavesThePortToFlock) {
  std::string error;
  auto line = open(&error, dir + "/absent");
  EXPECT_NE(line, nullptr) << error;
  std::string second_error;
  EXPECT_EQ(open(&second_error, dir + "/absent"), nullptr);
  EXPECT_EQ(second_error, "in use by another program");
}

TEST_F(UucpLockFile, ALockThatNoLongerNamesUsIsNotRemoved) {
  std::string error;
  auto line = open(&error);
  ASSERT_NE(line, nullptr) << error;
  Sleeper other;
  write_lock(pid_text(other.pid));
  line.reset();
  EXPECT_EQ(lock_text(), pid_text(other.pid));
}

}  // namespace
