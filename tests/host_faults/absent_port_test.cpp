// Ports that touchtest must not or cannot use: one another program holds, one it has no
// permission for, one that is the machine's console. Each counts as absent with one line on
// stderr saying why, nothing reaches its far end, and the program goes on to COM2.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/serial/serial_tty.h"
#include "host/window/window_screen.h"
#include "tests/support/far_end.h"
#include "tests/support/host_test.h"
#include "tests/support/program.h"
#include "tests/support/window.h"
#include "touchtest/touchtest.h"

namespace host_faults {
namespace {

namespace fs = std::filesystem;
using namespace host_harness;
using namespace std::chrono_literals;

const std::string connected_on_com2 = "COM 2  Controller OK";

// How many of this process's descriptors are open on the device at path.
int descriptors_on(const std::string& path) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == path) ++count;
  }
  return count;
}

enum class Holder { flock, second_touchtest, no_permission };

struct BlockedCase {
  const char* name;
  Holder holder;
  const char* reason;
};

void PrintTo(const BlockedCase& c, std::ostream* os) {
  *os << c.name;
}

class BlockedPort : public HostTest, public testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedPort, CountsAsAbsentWithTheReasonAndCom2IsUsed) {
  const BlockedCase& c = GetParam();
  FarEnd far;
  ASSERT_FALSE(far.slave().empty());
  int held = -1;
  std::unique_ptr<Program> first;
  Options options;
  switch (c.holder) {
    case Holder::flock:
      held = open(far.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
      break;
    case Holder::second_touchtest:
      first = std::make_unique<Program>(
          TOUCHTEST, display(), std::vector<std::string>{"PC_COM1=" + far.slave(), "PC_COM2="});
      ASSERT_TRUE(first->find_window());
      ASSERT_EQ(first->wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK");
      break;
    case Holder::no_permission:
      // The program runs as nobody; the device stays root's alone.
      ASSERT_EQ(chmod(far.slave().c_str(), 0600), 0);
      options.unprivileged = true;
      break;
  }
  const std::string commands_before = far.commands();

  Program touchtest(TOUCHTEST, display(), {"PC_COM1=" + far.slave(), "PC_COM2=controller"},
                    options);
  ASSERT_TRUE(touchtest.find_window());
  EXPECT_EQ(touchtest.wait_for_text(2, 2, connected_on_com2), connected_on_com2);
  // A program of ours names itself in its lock file, and the refusal names it in turn.
  const std::string reason =
      std::string(c.reason) + (first ? " (pid " + std::to_string(first->pid()) + ")" : "");
  EXPECT_EQ(touchtest.stderr_text(), "touchtest: COM1 " + far.slave() + ": " + reason + "\n");
  EXPECT_EQ(far.commands(), commands_before) << "nothing was sent to the port";
  touchtest.key("Escape");
  EXPECT_EQ(touchtest.wait_exit(), 0);

  if (first) {
    // The holder was not disturbed.
    first->focus();
    EXPECT_EQ(first->wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK");
    first->key("Escape");
    EXPECT_EQ(first->wait_exit(), 0);
  }
  if (held >= 0) close(held);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, BlockedPort,
    testing::Values(BlockedCase{"LockedByAnotherProgram", Holder::flock,
                                "in use by another program"},
                    BlockedCase{"HeldByASecondTouchtest", Holder::second_touchtest,
                                "in use by another program"},
                    // The pseudo-terminal is made root's alone (mode 0600): no group may open it.
                    BlockedCase{"NoPermission", Holder::no_permission,
                                "permission denied; only its owner (root) may open it, mode 0600"}),
    [](const testing::TestParamInfo<BlockedCase>& info) { return std::string(info.param.name); });

// The console check reads which terminals are the console from two files; here they name a
// pseudo-terminal, so that no real console is ever named. touchtest runs in this process on a
// HostPc whose COM1 is the port the table would open for that path.
using ConsoleAsCom1 = HostTest;

TEST_F(ConsoleAsCom1, IsNeverOpenedAndTheProgramGoesOnToCom2) {
  FarEnd console;
  ASSERT_FALSE(console.slave().empty());
  std::ofstream(scratch_ / "active") << console.slave().substr(5) << "\n";  // "pts/N"
  std::ofstream(scratch_ / "consoles");
  std::ofstream(scratch_ / "ts.def") << ts_def_12_12;
  const fs::path old_dir = fs::current_path();
  fs::current_path(scratch_);  // ts.def, and where F12 saves the screen
  setenv("DISPLAY", display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("PC_COM1", "", 1);
  setenv("PC_COM2", "controller", 1);
  setenv("PC_VIDEO", "", 1);
  setenv("PC_CAPTURE", "", 1);

  int status = -1;
  std::vector<std::string> said;
  std::string seen;
  int held_while_running = -1;
  termios before{}, after{};
  ASSERT_EQ(tcgetattr(console.master(), &before), 0);
  {
    host::WindowPc machine;
    pc::Pc& pc = machine.pc();
    host::TtyOptions options;
    options.say = [&](const std::string& line) { said.push_back(line); };
    auto com1 =
        host::open_tty_port(console.slave(), pc.interrupts, nullptr, options,
                            {(scratch_ / "active").string(), (scratch_ / "consoles").string()});
    pc.com[0] = com1.get();

    // The window is this process's: read its screen and end the run from beside it.
    std::thread user([&] {
      Window window(display(), getpid(), scratch_);
      window.find();
      seen = window.wait_for_text(2, 2, connected_on_com2);
      held_while_running = descriptors_on(console.slave());
      window.key("Escape");
    });
    status = touchtest::run_touchtest(pc);
    user.join();
    pc.com[0] = nullptr;
  }
  fs::current_path(old_dir);

  EXPECT_EQ(seen, connected_on_com2);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(said, std::vector<std::string>{"COM1 " + console.slave() +
                                           ": the system console, not used as a serial port"});
  EXPECT_EQ(held_while_running, 0) << "the console was opened";
  EXPECT_EQ(console.commands(), "");
  ASSERT_EQ(tcgetattr(console.master(), &after), 0);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

}  // namespace
}  // namespace host_faults
