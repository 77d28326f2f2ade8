// Under a limit on the size of the files a process may write (ulimit -f), a write past it fails
// with EFBIG, as on a full disk, instead of ending the program with SIGXFSZ: the program says
// why the file was not written, goes on, puts its port back, keeps what it had, and ends as
// it would otherwise.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/host_test.h"
#include "tests/support/program.h"
#include "tests/support/terminal.h"

namespace host_faults {
namespace {

namespace fs = std::filesystem;
using namespace host_harness;

struct LimitCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;  // "PTY" stands for the pseudo-terminal named as a port
  int limit_bytes;
  int status;
  std::string said;  // on stderr
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class UnderAFileSizeLimit : public HostTest, public testing::WithParamInterface<LimitCase> {};

TEST_P(UnderAFileSizeLimit, AWritePastItIsAFullDisk) {
  const LimitCase& c = GetParam();
  Terminal port;
  ASSERT_FALSE(port.name.empty());
  ASSERT_TRUE(port.set_unusual_settings());
  const termios before = port.settings();

  Options options;
  options.collect_stdout = true;
  options.args = {"--fsize=" + std::to_string(c.limit_bytes), "--", c.program};
  for (const std::string& arg : c.args) options.args.push_back(arg == "PTY" ? port.name : arg);
  const bool window = std::string(c.program) == TOUCHTEST;
  Program program("/usr/bin/prlimit", window ? display() : std::string(), {}, options);
  if (window) {
    // The window's screen is not read: a screenshot is a file too.
    ASSERT_TRUE(program.find_window());
    EXPECT_TRUE(program.wait_for_stderr(c.said)) << program.stderr_text();
    kill(program.pid(), SIGTERM);
  }
  EXPECT_EQ(program.wait_exit(), c.status) << "ended by a signal?\n" << program.stderr_text();
  EXPECT_NE(program.stderr_text().find(c.said), std::string::npos) << program.stderr_text();
  EXPECT_EQ(test_support::file_text(program.dir() / "ts.def"), ts_def_12_12);
  const termios after = port.settings();
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  for (const fs::directory_entry& entry : fs::directory_iterator(program.dir()))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary left: " << entry.path();
}

const std::string too_large = std::strerror(EFBIG);

INSTANTIATE_TEST_SUITE_P(
    Programs, UnderAFileSizeLimit,
    testing::Values(LimitCase{"MousedetCapture",
                              MOUSEDET,
                              {"--com1", "PTY", "--com2=", "--capture", "c.txt"},
                              200,
                              1,
                              "capture c.txt: not written: " + too_large},
                    LimitCase{"TouchtestCapture",
                              TOUCHTEST,
                              {"--com1", "controller", "--com2", "PTY", "--capture", "c.txt"},
                              300,
                              0,
                              "capture c.txt: not written: " + too_large}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace host_faults
