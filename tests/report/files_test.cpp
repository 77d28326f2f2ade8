// The files touchreport touches: a capture that cannot be read says why and where; a report
// file is written whole, and a target that is not a regular file is left alone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/capture/format.h"
#include "report/figures/figures.h"
#include "report/figures/read_session.h"
#include "report/outputs/json_report.h"
#include "report/outputs/output_file.h"
#include "report/outputs/page.h"
#include "report/reading/sha256.h"
#include "tests/support/file_text.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A session on COM1 with one horizontal stroke that strays by 13 against V 12.
const char* const capture_text =
    "touchbench-capture 2\n"
    "0 PC program touchtest 1.1\n"
    "0 PC tolerances 12 12\n"
    "1 COM1 settings 9600 8N1\n"
    "2 COM1 hook\n"
    "3 COM1 tx 52\n"  // R
    "4 COM1 rx CF\n5 COM1 rx 08\n6 COM1 rx 00\n7 COM1 rx 08\n8 COM1 rx 00\n"
    "9 COM1 tx 41\n";  // A: the test loop

std::string sample(int64_t t, int x, int y, int status = 0xC2) {
  std::string out;
  const int bytes[5] = {status, x >> 7, x & 0x7F, y >> 7, y & 0x7F};
  for (int i = 0; i < 5; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%lld COM1 rx %02X\n", static_cast<long long>(t + i),
                  bytes[i]);
    out += line;
  }
  return out;
}

std::string straying_session() {
  std::string text = capture_text;
  const int ys[] = {300, 300, 300, 300, 300, 300, 313};
  int64_t t = 1000;
  for (int i = 0; i < 7; ++i, t += 10000) text += sample(t, 100 + 50 * i, ys[i]);
  return text + sample(t, 450, 313, 0xC0);
}

TEST(ReportFiles, UnreadableCapturesSayWhyAndWhere) {
  test_support::WorkDir dir;
  put("bad.txt", std::string(capture_text) + "10 COM1 rx 1FF\n");
  put("old.txt", "touchbench-capture 9\n");
  put("notes.txt", "panel 4711: the left edge is dead\n");
  put("empty.txt", "");
  fs::create_directory("folder");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  put("binary.bin", std::string(capture_text) + std::string(3 << 20, '\xAA'));
  struct Row {
    const char* path;
    std::string error;
  };
  const Row rows[] = {
      {"bad.txt", "line 13: rx wants one byte in hex, e.g. 0B"},
      {"old.txt", "line 1: format version 9 is not known (this program reads 1 to 4)"},
      {"missing.txt", "No such file or directory"},
      {"folder", "a directory, not a capture"},
      {"fifo", "not a regular file"},  // and no wait for a writer
      {"binary.bin", "line 13: longer than 64 KiB; not a capture"},
      // A file of another kind: what touchreport reads.
      {"notes.txt",
       "line 1: not a capture: touchreport reads touchbench captures of formats 1 to 4 (a first "
       "line \"touchbench-capture N\")"},
      {"empty.txt",
       "not a capture: it is empty; touchreport reads touchbench captures of formats 1 to 4 (a "
       "first line \"touchbench-capture N\")"},
  };
  for (const Row& row : rows) {
    const report::ReadResult read = report::read_capture(row.path);
    EXPECT_FALSE(read.session) << row.path;
    EXPECT_EQ(read.error, row.error) << row.path;
  }
}

// What the recorder's reader takes, touchreport takes too: a file cut in its last line up to
// the cut (said), a byte-order mark, a comment behind a line, lines of 64 KiB and no longer,
// and only values that the bench can hold.
TEST(ReportFiles, ACaptureIsReadLineByLineAsTheBenchReadsIt) {
  test_support::WorkDir dir;
  const std::string session = straying_session();
  const std::string limit(capture::max_line_bytes - 1, 'x');
  struct Row {
    const char* what;
    std::string text;
    std::string error;  // empty: read, with one stroke
    std::string warning;
  };
  const std::vector<Row> rows = {
      {"cut", session + "99999 COM1 rx C", "",
       "line 53 is cut short (it has no line end): read up to line 52"},
      {"cut in a comment", session + "# a note", "",
       "line 53 is cut short (it has no line end): read up to line 52"},
      {"whole", session, "", ""},
      {"byte-order mark", "\xEF\xBB\xBF" + session, "", ""},
      {"comment behind", session + "99999 COM1 tx 41 # Alignment\n", "", ""},
      {"longest line", session + "#" + limit + "\n", "", ""},
      {"a byte longer", session + "#x" + limit + "\n", "line 53: longer than 64 KiB; not a capture",
       ""},
      {"tolerances", session + "99999 PC tolerances 65537 65537\n",
       "line 53: tolerances 65537 65537 are beyond what the bench holds (-999 to 9999)", ""},
      {"tolerance", session + "99999 PC tolerance V 70000\n",
       "line 53: tolerance V 70000 is beyond what the bench holds (-999 to 9999)", ""},
      {"no date", session + "99999 PC started 9999-99-99T99:99:99Z\n",
       "line 53: started 9999-99-99T99:99:99Z is no real date and time in UTC", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    put("c.txt", row.text);
    for (const report::ReadResult& read :
         {report::read_capture("c.txt"), report::read_capture_text(row.text)}) {
      EXPECT_EQ(read.error, row.error);
      EXPECT_EQ(read.warning, row.warning);
      ASSERT_EQ(bool(read.session), row.error.empty());
      if (read.session) {
        EXPECT_EQ(read.session->strokes.size(), 1u);
      }
    }
  }
}

TEST(ReportFiles, ACaptureReadFromAFileAsFromText) {
  test_support::WorkDir dir;
  // Long enough to be read in several chunks, with lines across their edges.
  std::string text = straying_session();
  for (int i = 0; i < 60000; ++i) text += "# a comment line to make the file long\n";
  put("long.txt", text);
  const report::ReadResult from_file = report::read_capture("long.txt");
  const report::ReadResult from_text = report::read_capture_text(text);
  ASSERT_TRUE(from_file.session) << from_file.error;
  ASSERT_TRUE(from_text.session);
  ASSERT_EQ(from_file.session->strokes.size(), 1u);
  EXPECT_EQ(from_file.session->strokes[0].linear.max_deviation, 13);
  EXPECT_EQ(from_file.session->strokes[0].samples.size(),
            from_text.session->strokes[0].samples.size());
}

// The same stroke drawn in Linear mode ('/' typed in the test loop).
std::string straying_linear_session() {
  std::string text = straying_session();
  return text.insert(std::string(capture_text).size(), "10 PC key 2F\n");
}

TEST(ReportFiles, TheJsonHoldsEveryFigureUnderItsName) {
  const report::ReadResult read = report::read_capture_text(straying_linear_session());
  ASSERT_TRUE(read.session) << read.error;
  const report::Figures f = report::compute_figures(*read.session);
  const nlohmann::json j = nlohmann::json::parse(report::json_report("s.txt", *read.session, f));
  EXPECT_EQ(j["format"], "touchreport 3");
  EXPECT_EQ(j["verdict"], "fail");
  EXPECT_EQ(j["worst_stroke"], 1);
  EXPECT_EQ(j["controller"]["port"], "COM1");
  EXPECT_EQ(j["controller"]["x_range"], 1024);
  EXPECT_EQ(j["controller"]["version"], nullptr);  // no "V" in this capture
  EXPECT_EQ(j["tolerances"]["v"], 12);
  EXPECT_EQ(j["tolerances"]["source"], "capture");
  ASSERT_EQ(j["strokes"].size(), 1u);
  const nlohmann::json& s = j["strokes"][0];
  EXPECT_EQ(s["index"], 1);
  EXPECT_EQ(s["samples"], 6);
  EXPECT_EQ(s["start_us"], 11004);
  EXPECT_EQ(s["duration_us"], 60000);
  EXPECT_EQ(s["mode"], "linear");
  EXPECT_EQ(s["hold"], false);
  EXPECT_EQ(s["linear"]["direction"], "horizontal");
  EXPECT_EQ(s["linear"]["max_deviation"], 13);
  EXPECT_EQ(s["linear"]["tolerance"], 12);
  EXPECT_EQ(s["linear"]["verdict"], "fail");
  EXPECT_EQ(s["linear"]["first_failing_sample"], 6);
  EXPECT_EQ(s["rate_hz"]["median"], 100.0);
  EXPECT_EQ(s["gaps"], 0);
  EXPECT_EQ(s["jitter"], nullptr);
  EXPECT_TRUE(s["straightness"]["rms"].is_number());
  EXPECT_EQ(j["coverage"]["grid"].size(), 16u);
  EXPECT_EQ(j["coverage"]["cells_covered"], 5);  // X 150 to 400 in five columns of one row
  EXPECT_EQ(j["wire"]["reports"], 8);            // seven sample reports and the release
}

// Fields that cannot both hold are never both set: the first failing sample and the kind of
// that failure go together (a stroke not judged keeps both of its Linear figures), and a worst
// sample stands only beside a deviation. The schema has a rule for each pair.
TEST(ReportFiles, FieldsThatCannotBothHoldAreNeverBothSet) {
  struct Row {
    const char* what;
    std::string text;
    const char* verdict;
    nlohmann::json first_failing, failure, max_deviation, worst_sample;
  };
  // Diagonal: the fifth distinct sample has neither the Y nor the X of the third, and no later
  // one decides the direction.
  std::string diagonal = std::string(capture_text) + "10 PC key 2F\n";
  for (int i = 0; i < 8; ++i) diagonal += sample(1000 + 10000 * i, 100 + 10 * i, 300 + 2 * i);
  diagonal += sample(81000, 170, 314, 0xC0);
  const Row rows[] = {
      {"a stroke not judged whose Linear figures fail", straying_session(), "not judged", 6,
       "deviation", 13, 6},
      {"a stroke that failed at the direction decision", diagonal, "fail", 5, "direction", nullptr,
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const report::ReadResult read = report::read_capture_text(row.text);
    ASSERT_TRUE(read.session) << read.error;
    const report::Figures f = report::compute_figures(*read.session);
    const nlohmann::json j = nlohmann::json::parse(report::json_report("s.txt", *read.session, f));
    const nlohmann::json& linear = j["strokes"][0]["linear"];
    EXPECT_EQ(linear["verdict"], row.verdict);
    EXPECT_EQ(linear["first_failing_sample"], row.first_failing);
    EXPECT_EQ(linear["failure"], row.failure);
    EXPECT_EQ(linear["max_deviation"], row.max_deviation);
    EXPECT_EQ(linear["worst_sample"], row.worst_sample);
  }
}

// The report names the one recording it came from by its SHA-256: the digests FIPS 180-4 gives
// for its examples, whatever the blocks the bytes come in; a capture read from its file or from
// its text alike.
TEST(ReportFiles, ACaptureIsNamedByItsSha256) {
  struct Row {
    std::string bytes;
    const char* digest;
  };
  const Row rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(report::sha256_hex(row.bytes), row.digest);
    for (const size_t block : {1u, 7u, 63u, 64u, 65u, 4096u}) {
      report::Sha256 hash;
      for (size_t at = 0; at < row.bytes.size(); at += block)
        hash.add(std::string_view(row.bytes).substr(at, block));
      EXPECT_EQ(hash.hex(), row.digest) << "in blocks of " << block;
    }
  }
  test_support::WorkDir dir;
  // Longer than the reader's chunk of 1 MiB.
  std::string text = straying_session();
  for (int i = 0; i < 40000; ++i) text += "# a comment line to make the file long\n";
  put("long.txt", text);
  const report::ReadResult from_file = report::read_capture("long.txt");
  const report::ReadResult from_text = report::read_capture_text(text);
  ASSERT_TRUE(from_file.session && from_text.session);
  EXPECT_EQ(from_file.session->capture_sha256, report::sha256_hex(text));
  EXPECT_EQ(from_text.session->capture_sha256, report::sha256_hex(text));
}

// A damaged capture whose times go back: the bytes keep their order, and no figure comes out
// negative.
TEST(ReportFiles, TimesThatGoBackAreTakenInTheirOrder) {
  std::string text = capture_text;
  text += sample(50000, 100, 300) + sample(60000, 100, 300) + sample(20000, 150, 300) +
          sample(10000, 200, 300, 0xC0);
  const report::ReadResult read = report::read_capture_text(text);
  ASSERT_TRUE(read.session) << read.error;
  ASSERT_EQ(read.session->strokes.size(), 1u);
  const report::Stroke& st = read.session->strokes[0];
  EXPECT_EQ(st.samples.size(), 2u);
  EXPECT_GE(st.samples[1].time_us, st.samples[0].time_us);
  EXPECT_GE(st.end_us, st.samples[1].time_us);
  const report::Figures f = report::compute_figures(*read.session);
  ASSERT_EQ(f.strokes.size(), 1u);
  for (int64_t interval : report::intervals_of(st)) EXPECT_GE(interval, 0);
}

// A capture's names may hold any bytes: the JSON and the page still come out, in UTF-8.
TEST(ReportFiles, NamesOfAnyBytesAreWrittenAsText) {
  std::string text = straying_session();
  text.replace(text.find("touchtest 1.1"), 13, "touch\xfftest \xc3\xa9\xe0\x80");
  const report::ReadResult read = report::read_capture_text(text);
  ASSERT_TRUE(read.session) << read.error;
  const report::Figures f = report::compute_figures(*read.session);
  const nlohmann::json j =
      nlohmann::json::parse(report::json_report("s\xfe.txt", *read.session, f));
  EXPECT_EQ(j["capture"]["program"], "touch\xef\xbf\xbdtest \xc3\xa9\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(j["capture"]["file"], "s\xef\xbf\xbd.txt");
  for (const report::PageFormat format : {report::PageFormat::pdf, report::PageFormat::svg}) {
    const report::Page page = report::render_page(format, "s\xfe.txt", *read.session, f);
    EXPECT_EQ(page.error, "");
    EXPECT_GT(page.bytes.size(), 1000u);
  }
}

TEST(ReportFiles, AReportFileIsWrittenWholeOrNotAtAll) {
  test_support::WorkDir dir;
  // New, and replacing an earlier report with its permissions kept.
  EXPECT_EQ(report::write_file_whole("new.json", "one"), "");
  EXPECT_EQ(test_support::file_text("new.json"), "one");
  ASSERT_EQ(::chmod("new.json", 0640), 0);
  EXPECT_EQ(report::write_file_whole("new.json", "two"), "");
  EXPECT_EQ(test_support::file_text("new.json"), "two");
  EXPECT_EQ(fs::status("new.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A hard link to the old report keeps what it held.
  fs::create_hard_link("new.json", "linked.json");
  EXPECT_EQ(report::write_file_whole("new.json", "three"), "");
  EXPECT_EQ(test_support::file_text("linked.json"), "two");

  // Left alone: a symlink (and the file behind it), a directory, a FIFO.
  put("precious.txt", "the user's");
  fs::create_symlink("precious.txt", "link.pdf");
  fs::create_directory("folder.pdf");
  ASSERT_EQ(::mkfifo("fifo.pdf", 0600), 0);
  EXPECT_EQ(report::write_file_whole("link.pdf", "x"),
            "a symbolic link, not a regular file: left alone");
  EXPECT_EQ(report::write_file_whole("folder.pdf", "x"),
            "a directory, not a regular file: left alone");
  EXPECT_EQ(report::write_file_whole("fifo.pdf", "x"), "not a regular file: left alone");
  EXPECT_EQ(test_support::file_text("precious.txt"), "the user's");
  EXPECT_TRUE(fs::is_symlink("link.pdf"));
  EXPECT_EQ(report::write_file_whole("no/such/dir/r.pdf", "x"), "No such file or directory");

  // Nothing is left behind: no temporary file beside the reports.
  int files = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(".")) {
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    ++files;
  }
  EXPECT_EQ(files, 6);
}

}  // namespace
