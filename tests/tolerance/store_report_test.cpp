// A tolerance that cannot be written back to ts.def: the value stays in force for the run,
// and the program says why in a line outside the screen.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sim/virtual_pc.h"
#include "tests/support/file_text.h"
#include "tests/support/work_dir.h"
#include "touchtest/screen/layout.h"
#include "touchtest/screen/tolerance_entry.h"
#include "touchtest/touchtest.h"
#include "touchtest/ts_def.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using touchtest::Axis;

// What becomes of ts.def between the start-up read and the entry.
enum class Change { none, removed, directory, device_full, fifo };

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

  static void apply(sim::VirtualPc& vpc, Change change) {
    if (change == Change::none) return;
    // The disk is full: every write fails with ENOSPC.
    if (change == Change::device_full) {
      vpc.files().faults.write_room = 0;
      return;
    }
    fs::remove("ts.def");
    if (change == Change::directory) fs::create_directory("ts.def");
    if (change == Change::fifo) mkfifo("ts.def", 0644);
  }
};

TEST_P(StoreReport, ValueStaysInForceAndTheReasonIsReported) {
  const StoreCase& c = GetParam();
  sim::VirtualPc vpc;
  vpc.keyboard.type_at(1s, c.keys);
  touchtest::Touchtest t(vpc.platform());
  touchtest::load_tolerances(t);
  touchtest::setup_screen(t);
  apply(vpc, c.change);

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
        // A file removed meanwhile is made again (MissingTsDef below).
        StoreCase{"FileRemoved", Change::removed, Axis::h, "25\r", 25, 34, {}},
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
        StoreCase{
            "FifoInItsPlace",
            Change::fifo,
            Axis::h,
            "5\r",
            5,
            34,
            {"ts.def: cannot write the H tolerance: Is a FIFO, not a regular file; it stays 5 "
             "for this run"}},
        StoreCase{"AbandonedEntryStoresNothing", Change::removed, Axis::h, "\r", 12, 34, {}}),
    [](const testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

}  // namespace

// --- the file is never damaged ------------------------------------------------------------

namespace {

const std::string notes = "12 12\n" + std::string(40, '-') + "\nBench 3: new panel, H and V\n";

// A store that fails part of the way: what the file holds afterwards, and what the line says.
struct FaultCase {
  const char* name;
  std::string before;
  sim::FileFaults faults;
  const char* keys;  // an H entry
  std::string after;
  std::string report;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class FailedStore : public testing::TestWithParam<FaultCase> {
 protected:
  test_support::WorkDir dir_;
};

TEST_P(FailedStore, LeavesTheFileWholeAndSaysWhatItHolds) {
  const FaultCase& c = GetParam();
  std::ofstream("ts.def", std::ios::binary) << c.before;
  sim::VirtualPc vpc;
  vpc.keyboard.type_at(1s, c.keys);
  touchtest::Touchtest t(vpc.platform());
  touchtest::load_tolerances(t);
  touchtest::setup_screen(t);
  vpc.files().faults = c.faults;

  touchtest::edit_tolerance(t, Axis::h);

  EXPECT_EQ(test_support::file_text("ts.def"), c.after);
  EXPECT_EQ(vpc.reports(), std::vector<std::string>{c.report});
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1)
      << "no replacement left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedStore,
    testing::Values(
        // A hand-made file is rewritten through a new file beside it: the full disk stops the
        // new file, and the old one is untouched.
        FaultCase{"HandMadeOnAFullDisk",
                  notes,
                  {.write_room = 20},
                  "3\r",
                  notes,
                  "ts.def: cannot write the H tolerance: No space left on device; it stays 3 for "
                  "this run"},
        FaultCase{"HandMadeWhenTheRenameFails",
                  notes,
                  {.replace_error = EXDEV},
                  "3\r",
                  notes,
                  "ts.def: cannot write the H tolerance: Invalid cross-device link; it stays 3 "
                  "for this run"},
        FaultCase{"HandMadeInAnUnwritableDirectory",
                  notes,
                  {.create_error = EACCES},
                  "3\r",
                  notes,
                  "ts.def: cannot write the H tolerance: its directory is not writable "
                  "(Permission denied); it stays 3 for this run"},
        // A hand-made file larger than any tolerance file is not copied: that would hold the
        // program up.
        FaultCase{"HandMadeAndTooLargeToRewrite",
                  notes + std::string((size_t{1} << 20) + 1, '#'),
                  {},
                  "3\r",
                  notes + std::string((size_t{1} << 20) + 1, '#'),
                  "ts.def: cannot write the H tolerance: too large to rewrite; it stays 3 for "
                  "this run"},
        // In place: a field cut short is put back when the disk lets it.
        FaultCase{"InPlaceOnAFullDisk",
                  "  12  34\nnotes\n",
                  {.write_room = 0},
                  "5678",
                  "  12  34\nnotes\n",
                  "ts.def: cannot write the H tolerance: No space left on device; it stays 5678 "
                  "for this run"},
        // ... and when it does not, the line says what the file now holds.
        FaultCase{"InPlaceCutShort",
                  "  12  34\nnotes\n",
                  {.write_room = 2},
                  "5678",
                  "5612  34\nnotes\n",
                  "ts.def: cannot write the H tolerance: No space left on device; it stays 5678 "
                  "for this run, and ts.def now reads H 5612 V 34"},
        // A close that fails after the write: the value may be stored after all, and the line
        // says that it is.
        FaultCase{"InPlaceCloseFails",
                  "  12  34\nnotes\n",
                  {.close_error = EIO},
                  "9\r",
                  "   9  34\nnotes\n",
                  "ts.def: cannot write the H tolerance: Input/output error; it stays 9 for this "
                  "run, and ts.def now reads H 9 V 34"},
        // Bytes that the reader does not take as a number are never written over.
        FaultCase{"NoTolerancesInIt",
                  "Bench notes: H 12 V 12\n",
                  {},
                  "5\r",
                  "Bench notes: H 12 V 12\n",
                  "ts.def: cannot write the H tolerance: it does not hold tolerances; it stays 5 "
                  "for this run"},
        FaultCase{"SecondFieldNoNumber",
                  "  12  xx\n",
                  {},
                  "5\r",
                  "  12  xx\n",
                  "ts.def: cannot write the H tolerance: it does not hold tolerances; it stays 5 "
                  "for this run"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

using TsDefFile = testing::Test;

// ts.def a link to a hand-made file elsewhere: the new file is made beside the target, keeps
// its mode, and is renamed over the target; the link stays a link.
TEST_F(TsDefFile, ALinkedFileIsRewrittenInItsOwnDirectoryWithItsMode) {
  test_support::WorkDir dir;
  fs::create_directory("elsewhere");
  std::ofstream("elsewhere/bench.def", std::ios::binary) << notes;
  fs::permissions("elsewhere/bench.def",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("elsewhere/bench.def", "ts.def");
  sim::VirtualPc vpc;
  vpc.keyboard.type_at(1s, "3\r");
  touchtest::Touchtest t(vpc.platform());
  touchtest::load_tolerances(t);
  touchtest::setup_screen(t);
  touchtest::edit_tolerance(t, Axis::h);

  EXPECT_EQ(vpc.reports(), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_symlink("ts.def"));
  EXPECT_EQ(test_support::file_text("elsewhere/bench.def"), "   3  12" + notes.substr(5));
  EXPECT_EQ(fs::status("elsewhere/bench.def").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(std::distance(fs::directory_iterator("elsewhere"), fs::directory_iterator()), 1);
}

// A hand-made file with other hard links, or one whose owner a rewrite could not keep, is not
// rewritten: the new file would part the links (the other names keeping the old values) or
// belong to this user. The file stays as it was, and the line says why.
TEST_F(TsDefFile, AFileWithOtherLinksOrAnOwnerItCannotKeepIsNotRewritten) {
  test_support::WorkDir dir;
  std::ofstream("ts.def", std::ios::binary) << notes;
  fs::create_hard_link("ts.def", "bench-3.def");
  sim::VirtualPc vpc;
  vpc.keyboard.type_at(1s, "3\r");
  touchtest::Touchtest t(vpc.platform());
  touchtest::load_tolerances(t);
  touchtest::setup_screen(t);
  touchtest::edit_tolerance(t, Axis::h);
  EXPECT_EQ(vpc.reports(),
            std::vector<std::string>{"ts.def: cannot write the H tolerance: it has other hard "
                                     "links, which rewriting it would part from it; it stays 3 "
                                     "for this run"});
  EXPECT_EQ(t.tolerances.h_tolerance, 3);
  EXPECT_EQ(fs::hard_link_count("ts.def"), 2u);
  EXPECT_EQ(test_support::file_text("bench-3.def"), notes);
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);

  // The owner: a user who may write another's file, in a directory open to all, cannot give a
  // new file that owner. Run as a user other than root, in a child process.
  fs::remove("bench-3.def");
  fs::permissions(".", fs::perms::all);
  fs::permissions("ts.def", fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::others_read | fs::perms::others_write);
  struct stat st {};
  ASSERT_EQ(stat("ts.def", &st), 0);
  const uid_t nobody = st.st_uid == 65534 ? 65533 : 65534;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(77);  // not root: nothing to try
    pc::FileError error;
    pc::Files& files = pc::system_files();
    const pc::FileHandle file = files.open_existing("ts.def", error);
    if (file == pc::no_file) _exit(3);
    const pc::FileHandle replacement = files.create_replacement(file, error);
    if (replacement != pc::no_file) _exit(4);
    _exit(pc::describe(error) ==
                  "it belongs to another user or group, which a rewritten file could not keep"
              ? 0
              : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "not root: cannot run as another user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1)
      << "no new file left behind";
}

// What is not a regular file is neither read nor waited on: it is named on stderr, and the
// program goes on as for a missing file.
TEST_F(TsDefFile, SomethingElseInItsPlaceIsNamedAndTakenAsMissing) {
  struct Row {
    const char* name;
    std::function<void()> make;
    const char* report;
  } rows[] = {
      {"FIFO", [] { mkfifo("ts.def", 0644); }, "ts.def: Is a FIFO, not a regular file"},
      {"directory", [] { fs::create_directory("ts.def"); }, "ts.def: Is a directory"},
      {"device", [] { fs::create_symlink("/dev/null", "ts.def"); },
       "ts.def: Is a character device, not a regular file"},
      {"dangling link", [] { fs::create_symlink("nowhere", "ts.def"); }, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::WorkDir dir;
    row.make();
    sim::VirtualPc vpc;
    vpc.keyboard.type_at(1s, "\r");
    touchtest::Touchtest t(vpc.platform());
    touchtest::load_tolerances(t);
    EXPECT_EQ(t.tolerances.h_tolerance, 12);
    EXPECT_EQ(t.tolerances.v_tolerance, 12);
    EXPECT_EQ(vpc.console_output(), "ts.def is not found, press ENTER to continue");
    EXPECT_EQ(vpc.reports(),
              row.report ? std::vector<std::string>{row.report} : std::vector<std::string>{});
  }
}

}  // namespace

namespace {

// A request to end stops the reading of a long file: the program takes its way out instead of
// reading on.
TEST(TsDefRead, ARequestToEndStopsTheReading) {
  sim::MemoryFiles memory;
  memory.put(touchtest::tolerance_file, std::string(size_t{1} << 24, ' ') + "12 12\n");
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked to end" : "not asked");
    sim::VirtualPc vpc;
    vpc.files().use(memory);
    if (asked) {
      vpc.keyboard.quit_at(0s);
      vpc.platform().clock.wait_ms(1);
    }
    touchtest::Touchtest t(vpc.platform());
    touchtest::load_tolerances(t);
    EXPECT_EQ(t.tolerances.h_tolerance, asked ? 0 : 12);
    EXPECT_EQ(t.tolerances.v_tolerance, asked ? 0 : 12);
  }
}

}  // namespace

// --- a missing file is made when a value is typed ------------------------------------------

namespace {

// What stands at ts.def, and what the disk allows, when a value is typed with no ts.def there.
struct MissingCase {
  const char* name;
  std::function<void()> make;  // what is put in the directory
  sim::FileFaults faults;
  const char* report;  // the line said, or nullptr when the file was made
};

// The file is made whole, in the layout written, with both values in force, or not at all;
// what was put in its place is left as it was, and no temporary file stays behind.
TEST(MissingTsDef, IsMadeWholeOrNotAtAll) {
  const MissingCase cases[] = {
      {"made", [] {}, {}, nullptr},
      {"full disk",
       [] {},
       {.write_room = 4},
       "ts.def: cannot write the H tolerance: No space left on device; it stays 25 for this run"},
      {"unwritable directory",
       [] {},
       {.create_error = EACCES},
       "ts.def: cannot write the H tolerance: its directory is not writable (Permission "
       "denied); it stays 25 for this run"},
      {"link that points nowhere",
       [] { fs::create_symlink("nowhere", "ts.def"); },
       {},
       "ts.def: cannot write the H tolerance: File exists; it stays 25 for this run"},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::WorkDir dir;
    c.make();
    const auto before = fs::symlink_status("ts.def").type();
    sim::VirtualPc vpc;
    vpc.keyboard.type_at(500ms, "\r").type_at(1s, "25\r");  // the not-found message's key
    touchtest::Touchtest t(vpc.platform());
    touchtest::load_tolerances(t);
    touchtest::setup_screen(t);
    vpc.files().faults = c.faults;
    touchtest::edit_tolerance(t, Axis::h);

    EXPECT_EQ(t.tolerances.h_tolerance, 25);
    EXPECT_EQ(t.tolerances.v_tolerance, 12);
    if (c.report == nullptr) {
      EXPECT_EQ(vpc.reports(), std::vector<std::string>{});
      EXPECT_EQ(test_support::file_text("ts.def"), "  25  12\n");
      // The mode of any new file: 0666 less the umask.
      const mode_t mask = umask(0);
      umask(mask);
      struct stat st {};
      ASSERT_EQ(stat("ts.def", &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    } else {
      EXPECT_EQ(vpc.reports(), std::vector<std::string>{c.report});
      EXPECT_EQ(fs::symlink_status("ts.def").type(), before);
    }
    const auto entries = std::distance(fs::directory_iterator("."), fs::directory_iterator());
    EXPECT_EQ(entries, before == fs::file_type::not_found && c.report != nullptr ? 0 : 1)
        << "no temporary left behind";
  }
}

}  // namespace
