// touchtest without a display: one line on stderr and status 2, before any port is touched;
// SDL's drivers that show nothing only when SDL_VIDEODRIVER names them.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"
#include "tests/support/watched_pty.h"
#include "tests/support/work_dir.h"

namespace {

using namespace std::chrono_literals;
using host_harness::Child;
using host_harness::WatchedPty;

// DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER taken away.
const std::vector<std::string> no_display = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                                             "PC_VIDEO", "PC_CAPTURE"};

TEST(NoDisplay, TouchtestSaysSoAndEndsWithStatus2BeforeTouchingAPort) {
  // No ts.def: a program that got as far as reading it would ask for Enter on stdout.
  test_support::WorkDir dir;
  WatchedPty pty;
  ASSERT_FALSE(pty.slave.empty());
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const Row rows[] = {
      {{}, {"PC_COM1=" + pty.slave, "PC_COM2=" + pty.slave}},
      {{"--com1", pty.slave, "--com2=" + pty.slave, "--fullscreen"}, {}},
      {{"--com1", pty.slave, "--com2", ""}, {"DISPLAY=", "WAYLAND_DISPLAY="}},  // set but empty
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args) + ::testing::PrintToString(row.env));
    std::vector<std::string> argv = {TOUCHTEST};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    std::vector<std::string> env = no_display;
    env.insert(env.end(), row.env.begin(), row.env.end());
    Child touchtest(argv, env);
    // At once: a program left running without a window is what this is about.
    const host_harness::Outcome run = touchtest.finish(1s);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "touchtest: cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are "
              "unset)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(pty.touched());
    EXPECT_TRUE(pty.settings_as_before());
  }
}

// Named, the offscreen driver is taken: the program runs, probes its port and ends on SIGTERM.
TEST(NoDisplay, TheOffscreenDriverWhenSdlVideodriverNamesIt) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  std::vector<std::string> env = no_display;
  env.push_back("SDL_VIDEODRIVER=offscreen");
  Child touchtest({TOUCHTEST, "--com1", "controller", "--com2", "", "--capture", "session.txt"},
                  env, dir.path().string());
  // The connection's first command byte is in the capture once the probe has begun.
  EXPECT_TRUE(host_harness::wait_until([&] {
    return test_support::file_text(dir.path() / "session.txt").find(" COM1 tx ") !=
           std::string::npos;
  }));
  kill(touchtest.pid(), SIGTERM);
  const host_harness::Outcome run = touchtest.finish(10s);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

}  // namespace
