// A tolerance typed in while ts.def can no longer be written: the legend shows the new value,
// which stays in force, stderr says why it was not stored, and the program goes on.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "sim/virtual_pc.h"
#include "tests/support/host_test.h"
#include "tests/support/program.h"
#include "touchtest/screen/layout.h"
#include "touchtest/touchtest.h"

namespace host_faults {
namespace {

namespace fs = std::filesystem;
using namespace host_harness;
using namespace std::chrono_literals;
using HostFaults = HostTest;

struct StoreCase {
  const char* name;
  bool unprivileged;
  bool remove;  // and the directory made read-only; else ts.def made read-only
  const char* reason;
};

void PrintTo(const StoreCase& c, std::ostream* os) {
  *os << c.name;
}

class UnwritableTsDef : public HostTest, public testing::WithParamInterface<StoreCase> {};

TEST_P(UnwritableTsDef, ValueShownAndInForceAndTheReasonOnStderr) {
  const StoreCase& c = GetParam();
  // Where the legend shows the H tolerance.
  sim::VirtualPc layout_pc;
  touchtest::Touchtest layout(layout_pc.platform());
  touchtest::setup_screen(layout);
  const pc::TextPosition h = layout.layout.pos_h;

  Options options;
  options.unprivileged = c.unprivileged;
  Program touchtest(TOUCHTEST, display(), {"PC_COM1=controller", "PC_COM2="}, options);
  ASSERT_TRUE(touchtest.find_window());
  ASSERT_EQ(touchtest.wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK");
  const fs::path ts_def = touchtest.dir() / "ts.def";
  if (c.remove) {
    // Removed from a directory it cannot be made in again.
    fs::remove(ts_def);
    chmod(touchtest.dir().c_str(), 0555);
  } else {
    chmod(ts_def.c_str(), 0444);
  }

  for (const char* key : {"h", "2", "5", "Return"}) touchtest.key(key);
  EXPECT_TRUE(touchtest.wait_for_stderr("touchtest: ts.def: cannot write the H tolerance: " +
                                        std::string(c.reason) + "; it stays 25 for this run\n"))
      << touchtest.stderr_text();
  // The window's pictures are taken into the directory.
  if (c.remove) chmod(touchtest.dir().c_str(), 0777);
  EXPECT_EQ(touchtest.wait_for_text(h.row, h.column, " H:25  "), " H:25  ");
  EXPECT_EQ(fs::exists(ts_def), !c.remove) << "not made";

  touchtest.key("Escape");
  EXPECT_EQ(touchtest.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnwritableTsDef,
    testing::Values(StoreCase{"RemovedFromAReadOnlyDirectory", true, true,
                              "its directory is not writable (Permission denied)"},
                    StoreCase{"MadeReadOnly", true, false, "Permission denied"}),
    [](const testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

// ts.def a FIFO: touchtest neither reads it nor waits on it. It names it on stderr, says
// what it says for a missing file, and runs with 12 and 12.
TEST_F(HostFaults, TsDefAFifoIsNamedAndTheProgramRuns) {
  Options options;
  options.ts_def.reset();
  Program touchtest(TOUCHTEST, display(), {"PC_COM1=controller", "PC_COM2="}, options,
                    [](const fs::path& dir) { mkfifo((dir / "ts.def").c_str(), 0644); });
  EXPECT_TRUE(touchtest.wait_for_stderr("touchtest: ts.def: Is a FIFO, not a regular file\n"))
      << touchtest.stderr_text();
  ASSERT_TRUE(touchtest.find_window());
  ASSERT_EQ(touchtest.wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK");
  touchtest.key("Escape");
  EXPECT_EQ(touchtest.wait_exit(), 0);
}

// ts.def a link to a file of notes: H 5 Enter leaves the notes as they were.
TEST_F(HostFaults, TsDefALinkToNotesIsNotWritten) {
  const std::string notes = "Bench notes: panel 7 was replaced.\n";
  const fs::path target = scratch_ / "notes.txt";
  std::ofstream(target) << notes;
  Options options;
  options.ts_def.reset();
  Program touchtest(TOUCHTEST, display(), {"PC_COM1=controller", "PC_COM2="}, options,
                    [&](const fs::path& dir) { fs::create_symlink(target, dir / "ts.def"); });
  ASSERT_TRUE(touchtest.find_window());
  ASSERT_EQ(touchtest.wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK");
  for (const char* key : {"h", "5", "Return"}) touchtest.key(key);
  EXPECT_TRUE(touchtest.wait_for_stderr(
      "touchtest: ts.def: cannot write the H tolerance: it does not hold tolerances; it stays 5 "
      "for this run\n"))
      << touchtest.stderr_text();
  touchtest.key("Escape");
  EXPECT_EQ(touchtest.wait_exit(), 0);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), notes);
}

}  // namespace
}  // namespace host_faults
