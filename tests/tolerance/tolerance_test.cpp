// ts.def: reading it at start-up, the on-screen entry of a tolerance and the write-back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "sim/virtual_pc.h"
#include "tests/support/work_dir.h"
#include "touchtest/screen/layout.h"
#include "touchtest/screen/tolerance_entry.h"
#include "touchtest/touchtest.h"
#include "touchtest/ts_def.h"

namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using touchtest::Axis;
using touchtest::Flow;
using touchtest::Touchtest;

const char* const not_found = "ts.def is not found, press ENTER to continue";

// What stands at ts.def: nothing, a directory (which exists but does not open for reading and
// writing, even for root), or a file with these bytes.
struct FileState {
  enum Kind { missing, directory, file } kind = missing;
  std::string bytes;
  bool operator==(const FileState&) const = default;
};
FileState missing() {
  return {FileState::missing, ""};
}
FileState directory() {
  return {FileState::directory, ""};
}
FileState file(std::string bytes) {
  return {FileState::file, std::move(bytes)};
}

std::ostream& operator<<(std::ostream& os, const FileState& s) {
  if (s.kind == FileState::missing) return os << "(missing)";
  if (s.kind == FileState::directory) return os << "(directory)";
  return os << testing::PrintToString(s.bytes);
}

// Every test runs in a fresh temporary directory, since ts.def lives in the current one.
template <class Base>
class InTempDir : public Base {
 protected:
  test_support::WorkDir dir_;

  static void put(const FileState& state) {
    if (state.kind == FileState::directory) std::filesystem::create_directory("ts.def");
    if (state.kind == FileState::file) std::ofstream("ts.def", std::ios::binary) << state.bytes;
  }
  static FileState get() {
    if (!std::filesystem::exists("ts.def")) return missing();
    if (std::filesystem::is_directory("ts.def")) return directory();
    std::ifstream in("ts.def", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return file(bytes.str());
  }
};

// --- reading ts.def ---------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  FileState before;
  int16_t h;
  int16_t v;
  bool message;  // the not-found message, then a key
};

void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

class LoadTolerances : public InTempDir<testing::TestWithParam<LoadCase>> {};

TEST_P(LoadTolerances, ReadsTwoFieldsOrSaysItIsMissing) {
  const LoadCase& c = GetParam();
  put(c.before);
  sim::VirtualPc vpc;
  vpc.keyboard.type_at(2s, "x");
  Touchtest t(vpc.platform());
  touchtest::load_tolerances(t);

  EXPECT_EQ(t.tolerances.h_tolerance, c.h);
  EXPECT_EQ(t.tolerances.v_tolerance, c.v);
  EXPECT_EQ(vpc.console_output(), c.message ? not_found : "");
  EXPECT_EQ(vpc.now() >= 2s, c.message) << "waits for a key only after the message";
  EXPECT_EQ(get(), c.before) << "never created nor changed";
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadTolerances,
    testing::Values(LoadCase{"Missing", missing(), 12, 12, true},
                    LoadCase{"NotOpenable", directory(), 12, 12, true},
                    LoadCase{"Empty", file(""), 0, 0, false},
                    LoadCase{"AsWritten", file("  12  12"), 12, 12, false},
                    LoadCase{"HandMade", file("12 12\n"), 12, 12, false},
                    LoadCase{"WhiteSpaceAndLineEnds", file("\n\t 3\r\n\n4\n"), 3, 4, false},
                    LoadCase{"FourCharactersAField", file("12345678"), 1234, 5678, false},
                    LoadCase{"FiveNines", file("99999"), 9999, 9, false},
                    LoadCase{"Negative", file(" -99-999"), -99, -999, false},
                    LoadCase{"SecondFieldNoNumber", file("  12  xx"), 12, 0, false},
                    LoadCase{"FirstFieldNoNumber", file("xx  12"), 0, 0, false},
                    LoadCase{"BinaryBytes", file("  7\x00\x01\xff 9"s), 7, 0, false}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

using ToleranceFile = InTempDir<testing::Test>;

TEST_F(ToleranceFile, AnEndRequestAlsoContinuesPastTheMessage) {
  sim::VirtualPc vpc;
  vpc.keyboard.quit_at(2s);
  Touchtest t(vpc.platform());
  touchtest::load_tolerances(t);
  EXPECT_EQ(t.tolerances.h_tolerance, 12);
  EXPECT_EQ(t.tolerances.v_tolerance, 12);
  EXPECT_EQ(get(), missing());
}

// --- the entry and the write-back --------------------------------------------------------------

struct EntryCase {
  const char* name;
  Axis which;
  FileState before;
  std::string keys;  // typed at 1 s
  bool end_request;  // the program is asked to end after the keys
  int16_t h;         // the tolerances in force afterwards
  int16_t v;
  const char* shown;  // the four cells after the label
  FileState after;
  bool key_left = false;  // a key typed after the entry ended is still waiting
};

void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.name;
}

const FileState written = file("  12  34\n");

class EditTolerance : public InTempDir<testing::TestWithParam<EntryCase>> {};

TEST_P(EditTolerance, KeysScreenAndFile) {
  const EntryCase& c = GetParam();
  put(c.before);
  sim::VirtualPc vpc;
  if (c.before.kind != FileState::file) vpc.keyboard.type_at(500ms, "\r");  // the message's key
  vpc.keyboard.type_at(1s, c.keys);
  if (c.end_request) vpc.keyboard.quit_at(2s);
  Touchtest t(vpc.platform());
  touchtest::load_tolerances(t);
  touchtest::setup_screen(t);

  const Flow flow = touchtest::edit_tolerance(t, c.which);

  EXPECT_EQ(flow, c.end_request ? Flow::quit : Flow::go_on);
  EXPECT_EQ(t.tolerances.h_tolerance, c.h);
  EXPECT_EQ(t.tolerances.v_tolerance, c.v);
  EXPECT_EQ(get(), c.after);
  const pc::TextPosition p = c.which == Axis::h ? t.layout.pos_h : t.layout.pos_v;
  const sim::ScreenShot shot = vpc.screen();
  EXPECT_EQ(shot.text(p.row, p.column, 7), (c.which == Axis::h ? " H:"s : " V:"s) + c.shown);
  EXPECT_EQ(shot.colour_at_cell(p.row, p.column + 1), 2);
  EXPECT_EQ(shot.colour_at_cell(p.row, p.column + 3), 15);
  EXPECT_STREQ(c.which == Axis::h ? t.tolerances.h_text : t.tolerances.v_text,
               std::string(c.shown).substr(0, std::string(c.shown).find(' ')).c_str());
  if (!c.end_request) {
    EXPECT_EQ(t.pc.console.key_waiting(), c.key_left);
  }

  // Whatever was stored reads back as the values in force.
  if (c.after.kind == FileState::file) {
    sim::VirtualPc again;
    Touchtest u(again.platform());
    touchtest::load_tolerances(u);
    EXPECT_EQ(u.tolerances.h_tolerance, c.h);
    EXPECT_EQ(u.tolerances.v_tolerance, c.v);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EditTolerance,
    testing::Values(
        EntryCase{"FourDigitsEndIt", Axis::h, written, "56789", false, 5678, 34, "5678",
                  file("5678  34\n"), true},
        EntryCase{"EnterFirstAbandons", Axis::h, written, "\r", false, 12, 34, "12  ", written},
        EntryCase{"LeadingZerosShownStoredWithout", Axis::h, file(" 999  34\n"), "0012", false, 12,
                  34, "0012", file("  12  34\n")},
        EntryCase{"OtherKeysWipedAndIgnored", Axis::h, written, "a-\b\x1b 7\r", false, 7, 34,
                  "7   ", file("   7  34\n")},
        EntryCase{"WipesDoNotTakeDigitsBack", Axis::h, written, "1x2\b3\t4", false, 1234, 34,
                  "1234", file("1234  34\n")},
        EntryCase{"ExtendedKeyIsOneKey", Axis::h, written,
                  "\0"
                  "0"
                  "5\r"s,
                  false, 5, 34, "5   ", file("   5  34\n")},
        EntryCase{"HChangesBytes0To3Only", Axis::h, file("  12  34 note\n"), "9\r", false, 9, 34,
                  "9   ", file("   9  34 note\n")},
        EntryCase{"VChangesBytes4To7Only", Axis::v, file("  12  34 note\n"), "42\r", false, 12, 42,
                  "42  ", file("  12  42 note\n")},
        EntryCase{"HandMadeFileRewritten", Axis::v, file("12 12\n"), "7\r", false, 12, 7, "7   ",
                  file("  12   7\n")},
        EntryCase{"WideHandMadeFileShrinks", Axis::v, file("  12      34\n"), "7\r", false, 12, 7,
                  "7   ", file("  12   7\n")},
        EntryCase{"ShortFileRewritten", Axis::h, file("5"), "3\r", false, 3, 0, "3   ",
                  file("   3   0")},
        EntryCase{"EmptyFileRewritten", Axis::v, file(""), "8\r", false, 0, 8, "8   ",
                  file("   0   8")},
        // "  121500" would read back as 1215 and 0.
        EntryCase{"FourDigitVAfterShortH", Axis::v, written, "1500", false, 12, 1500, "1500",
                  file("00121500\n")},
        EntryCase{"ShortHBeforeFourDigitV", Axis::h, file("12341500\n"), "5\r", false, 5, 1500,
                  "5   ", file("00051500\n")},
        EntryCase{"ShortVBeforeADigit", Axis::v, file("123456789"), "5\r", false, 1234, 5, "5   ",
                  file("123400059")},
        // A missing file is made in the layout written, with both values in force.
        EntryCase{"MissingFileMadeWithBothValues", Axis::h, missing(), "99\r", false, 99, 12,
                  "99  ", file("  99  12\n")},
        EntryCase{"MissingFileMadeWithAFourDigitV", Axis::v, missing(), "1500", false, 12, 1500,
                  "1500", file("00121500\n")},
        EntryCase{"UnopenableFileValueInForce", Axis::v, directory(), "7\r", false, 12, 7, "7   ",
                  directory()},
        EntryCase{"EndRequestAbandons", Axis::h, written, "34", true, 12, 34, "12  ", written},
        EntryCase{"EndRequestInsideExtendedKey", Axis::v, written, "5\0"s, true, 12, 34, "34  ",
                  written}),
    [](const testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

TEST_F(ToleranceFile, LabelLitAndEchoWipedWhileTyping) {
  put(written);
  sim::VirtualPc vpc;
  vpc.keyboard.type_at(1s, "1").type_at(2s, "x").type_at(3s, "\r");
  const sim::ScreenShot& blank = vpc.screen_at(500ms);
  const sim::ScreenShot& one = vpc.screen_at(1500ms);
  const sim::ScreenShot& wiped = vpc.screen_at(2500ms);
  Touchtest t(vpc.platform());
  touchtest::load_tolerances(t);
  touchtest::setup_screen(t);
  touchtest::edit_tolerance(t, Axis::h);

  const pc::TextPosition p = t.layout.pos_h;
  EXPECT_EQ(blank.text(p.row, p.column, 7), " H:    ");
  EXPECT_EQ(one.text(p.row, p.column, 7), " H:1   ");
  EXPECT_EQ(wiped.text(p.row, p.column, 7), " H:1   ");
  EXPECT_EQ(one.colour_at_cell(p.row, p.column + 1), 14);
  EXPECT_EQ(vpc.console_output(), "1x\r") << "each key echoed where it was typed";
}

}  // namespace
