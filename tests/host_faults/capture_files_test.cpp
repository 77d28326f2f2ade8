// The files a capture and a replay name, with the real touchtest: a capture never takes the
// place of a file that is not a capture nor of the file being replayed, and a replay source
// that is not a regular file (a directory, an endless device) makes the port absent with one
// line, while the program runs and ends as usual.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/host_test.h"
#include "tests/support/program.h"

namespace host_faults {
namespace {

namespace fs = std::filesystem;
using namespace host_harness;

const std::string notes = "Bench notes: panel 7 was replaced.\n";
const std::string session = "touchbench-capture 1\n         1 COM2 rx 41\n";

struct FileCase {
  const char* name;
  std::vector<std::string> args;
  std::string said;  // the line on stderr
};

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.name;
}

class CaptureAndReplayFiles : public HostTest, public testing::WithParamInterface<FileCase> {};

TEST_P(CaptureAndReplayFiles, NothingIsReplacedAndTheProgramRuns) {
  const FileCase& c = GetParam();
  Options options;
  options.args = c.args;
  Program touchtest(
      TOUCHTEST, display(), {"PC_COM1=controller", "PC_COM2="}, options, [](const fs::path& dir) {
        std::ofstream(dir / "notes.txt") << notes;
        std::ofstream(dir / "session.txt") << session;
        fs::create_directory(dir / "a-directory");
        std::ofstream(dir / "far.txt") << "touchbench-capture 1\n9223372036854775807 COM2 rx 41\n";
      });
  EXPECT_TRUE(touchtest.wait_for_stderr(c.said)) << touchtest.stderr_text();
  ASSERT_TRUE(touchtest.find_window());
  ASSERT_EQ(touchtest.wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK");
  kill(touchtest.pid(), SIGTERM);
  EXPECT_EQ(touchtest.wait_exit(), 0);
  EXPECT_EQ(test_support::file_text(touchtest.dir() / "notes.txt"), notes);
  EXPECT_EQ(test_support::file_text(touchtest.dir() / "session.txt"), session);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CaptureAndReplayFiles,
    testing::Values(
        FileCase{"CaptureOverNotes",
                 {"--capture", "notes.txt"},
                 "touchtest: capture notes.txt: not written: it exists and is not a capture\n"},
        FileCase{"CaptureOverTheReplayedFile",
                 {"--com2", "replay:session.txt", "--capture", "session.txt"},
                 "touchtest: capture session.txt: not written: it is the file being replayed\n"},
        FileCase{"ReplayOfADirectory",
                 {"--com2", "replay:a-directory"},
                 "touchtest: COM2 replay:a-directory: Is a directory\n"},
        FileCase{"ReplayOfATimeBeyondItsRange",
                 {"--com2", "replay:far.txt"},
                 "touchtest: COM2 replay:far.txt: line 2: the time is beyond 1000000000000000 "
                 "microseconds\n"},
        FileCase{"ReplayOfAnEndlessDevice",
                 {"--com2", "replay:/dev/zero"},
                 "touchtest: COM2 replay:/dev/zero: Is a character device, not a regular file\n"}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace host_faults
