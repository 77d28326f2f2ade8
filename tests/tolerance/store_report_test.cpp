// A tolerance that cannot be written back to ts.def: the value stays in force for the run,
// and the program says why in a line outside the screen.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sim/virtual_pc.h"
#include "tests/support/work_dir.h"
#include "touchtest/screen/layout.h"
#include "touchtest/screen/tolerance.h"
#include "touchtest/touchtest.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using touchtest::Axis;

// What becomes of ts.def between the start-up read and the entry.
enum class Change { none, removed, directory, device_full };

struct StoreCase {
  const char* name;
  Change change;
  Axis which;
  const char* keys;
  int16_t h;  // in force afterwards
  int16_t v;
  std::vector<std::string> reports;
};

void PrintTo(const StoreCase& c, std::ostream* os) {
  *os << c.name;
}

class StoreReport : public testing::TestWithParam<StoreCase> {
 protected:
  test_support::WorkDir dir_{"  12  34\n"};

  static void apply(Change change) {
    if (change == Change::none) return;
    fs::remove("ts.def");
    if (change == Change::directory) fs::create_directory("ts.def");
    // Opens for reading and writing, and every write fails with ENOSPC.
    if (change == Change::device_full) fs::create_symlink("/dev/full", "ts.def");
  }
};

TEST_P(StoreReport, ValueStaysInForceAndTheReasonIsReported) {
  const StoreCase& c = GetParam();
  sim::VirtualPc vpc;
  vpc.keyboard.type_at(1s, c.keys);
  touchtest::Touchtest t(vpc.platform());
  touchtest::load_tolerances(t);
  touchtest::setup_screen(t);
  apply(c.change);

  touchtest::edit_tolerance(t, c.which);

  EXPECT_EQ(t.tolerances.h_tolerance, c.h);
  EXPECT_EQ(t.tolerances.v_tolerance, c.v);
  EXPECT_EQ(vpc.reports(), c.reports);
  EXPECT_EQ(vpc.console_output().find("ts.def:"), std::string::npos) << "not on the screen";
}

INSTANTIATE_TEST_SUITE_P(
    Stores, StoreReport,
    testing::Values(
        StoreCase{"StoredSaysNothing", Change::none, Axis::h, "25\r", 25, 34, {}},
        StoreCase{"FileRemoved",
                  Change::removed,
                  Axis::h,
                  "25\r",
                  25,
                  34,
                  {"ts.def: cannot write the H tolerance: No such file or directory; it stays 25 "
                   "for this run"}},
        StoreCase{
            "DirectoryInItsPlace",
            Change::directory,
            Axis::v,
            "7\r",
            12,
            7,
            {"ts.def: cannot write the V tolerance: Is a directory; it stays 7 for this run"}},
        StoreCase{"WriteFails",
                  Change::device_full,
                  Axis::v,
                  "1500",
                  12,
                  1500,
                  {"ts.def: cannot write the V tolerance: No space left on device; it stays 1500 "
                   "for this run"}},
        StoreCase{"AbandonedEntryStoresNothing", Change::removed, Axis::h, "\r", 12, 34, {}}),
    [](const testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

}  // namespace
