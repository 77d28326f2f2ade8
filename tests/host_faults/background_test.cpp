// A program started in the background of an interactive shell ("mousedet &", "mousedet > out &",
// "touchtest &") runs to its end and ends as it would in the foreground: it never stops with
// SIGTTOU ("Stopped (tty output)"), and it leaves the terminal, which it never changed, alone.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/background_job.h"
#include "tests/support/file_text.h"
#include "tests/support/host_test.h"
#include "tests/support/terminal.h"
#include "tests/support/window.h"

namespace host_faults {
namespace {

namespace fs = std::filesystem;
using namespace host_harness;

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct BackgroundCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  bool window;          // shows a window: ended by SIGTERM once it is up
  bool stdout_to_file;  // "program > out &"
  int status;           // its exit status
  const char* out;      // what it wrote on its stdout, or nullptr
};

void PrintTo(const BackgroundCase& c, std::ostream* os) {
  *os << c.name;
}

class InTheBackground : public HostTest, public testing::WithParamInterface<BackgroundCase> {};

TEST_P(InTheBackground, EndsAsInTheForegroundAndLeavesTheTerminalAlone) {
  const BackgroundCase& c = GetParam();
  Terminal terminal;
  ASSERT_FALSE(terminal.name.empty());
  const termios before = terminal.settings();
  std::ofstream(scratch_ / "ts.def") << "  12  12\n";
  const fs::path out = scratch_ / "out.txt";
  std::vector<std::string> argv = {c.program};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  BackgroundJob job(terminal.name, argv,
                    {"DISPLAY=" + display(), "SDL_VIDEODRIVER=x11",
                     "PC_VIDEO=", "PC_CAPTURE=", "ASAN_OPTIONS=detect_leaks=0"},
                    scratch_.string(), c.stdout_to_file ? out.string() : std::string());
  ASSERT_TRUE(job.started());
  if (c.window) {
    Window window(display(), job.pid(), scratch_);
    ASSERT_TRUE(window.find());
    kill(job.pid(), SIGTERM);
  }
  const JobEnd end = job.wait();
  EXPECT_EQ(end.stopped_by, 0) << "stopped by signal " << end.stopped_by << " ("
                               << strsignal(end.stopped_by) << ")";
  EXPECT_EQ(end.signal, 0) << strsignal(end.signal);
  EXPECT_EQ(end.status, c.status);
  if (c.out != nullptr) {
    const std::string said = c.stdout_to_file ? test_support::file_text(out) : terminal.read_next();
    EXPECT_NE(said.find(c.out), std::string::npos) << said;
  }
  EXPECT_TRUE(same_settings(terminal.settings(), before));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, InTheBackground,
    testing::Values(
        BackgroundCase{
            "Mousedet", MOUSEDET, {"--com1=", "--com2="}, false, false, 1, "No any mouse"},
        BackgroundCase{"MousedetToAFile",
                       MOUSEDET,
                       {"--com1=", "--com2="},
                       false,
                       true,
                       1,
                       "No any mouse on your PC"},
        BackgroundCase{
            "Touchtest", TOUCHTEST, {"--com1", "controller", "--com2="}, true, false, 0, nullptr}),
    [](const testing::TestParamInfo<BackgroundCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace host_faults
