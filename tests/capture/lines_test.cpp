// What a capture's reader takes and refuses line by line (values the bench cannot hold, dates
// that are none, a byte-order mark, comments behind an event, the longest line, a file cut at
// its last line), and a recorder that writes whole lines only, names that cannot break a line,
// and the PC's own losses counted as each port's are.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/capture/format.h"
#include "platform/capture/recorder.h"
#include "tests/support/file_text.h"

namespace {

using capture::Event;
using capture::Kind;

std::string temp_path(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("capture-lines-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

const std::string h2 = "touchbench-capture 2\n";

TEST(CaptureLines, ValuesTheBenchCannotHoldAndTimesThatAreNoDateAreRefusedWithTheLine) {
  struct Row {
    std::string line;
    std::string error;  // empty: taken
  };
  const std::string beyond = " beyond what the bench holds (-999 to 9999)";
  const std::vector<Row> rows = {
      {"0 PC tolerances 65537 65537", "line 2: tolerances 65537 65537 are" + beyond},
      {"0 PC tolerances 12 10000", "line 2: tolerances 12 10000 are" + beyond},
      {"0 PC tolerances -1000 12", "line 2: tolerances -1000 12 are" + beyond},
      {"0 PC tolerances 4294967308 12", "line 2: tolerances want H and V in decimal, e.g. 12 12"},
      {"0 PC tolerance V 70000", "line 2: tolerance V 70000 is" + beyond},
      {"0 PC tolerance H -1000", "line 2: tolerance H -1000 is" + beyond},
      {"0 PC tolerances -999 9999", ""},
      {"0 PC tolerance V 9999", ""},
      {"0 PC tolerance H -999", ""},
      {"0 PC started 9999-99-99T99:99:99Z",
       "line 2: started 9999-99-99T99:99:99Z is no real date and time in UTC"},
      {"0 PC started 2026-02-29T12:00:00Z",
       "line 2: started 2026-02-29T12:00:00Z is no real date and time in UTC"},
      {"0 PC started 2026-13-01T12:00:00Z",
       "line 2: started 2026-13-01T12:00:00Z is no real date and time in UTC"},
      {"0 PC started 2026-04-31T12:00:00Z",
       "line 2: started 2026-04-31T12:00:00Z is no real date and time in UTC"},
      {"0 PC started 2026-12-00T12:00:00Z",
       "line 2: started 2026-12-00T12:00:00Z is no real date and time in UTC"},
      {"0 PC started 2026-12-24T24:00:00Z",
       "line 2: started 2026-12-24T24:00:00Z is no real date and time in UTC"},
      {"0 PC started 2026-12-24T23:60:00Z",
       "line 2: started 2026-12-24T23:60:00Z is no real date and time in UTC"},
      {"0 PC started 2026-12-24T23:59:60Z",
       "line 2: started 2026-12-24T23:59:60Z is no real date and time in UTC"},
      {"0 PC started 1969-12-31T23:59:59Z",
       "line 2: started 1969-12-31T23:59:59Z is no real date and time in UTC"},
      {"0 PC started 2024-02-29T23:59:59Z", ""},
      {"0 PC started 2000-02-29T00:00:00Z", ""},
      {"0 PC started 1970-01-01T00:00:00Z", ""},
      {"0 PC started 9999-12-31T23:59:59Z", ""},
  };
  for (const Row& row : rows) {
    const capture::Parsed parsed = capture::parse(h2 + row.line + "\n");
    EXPECT_EQ(parsed.error, row.error) << row.line;
    EXPECT_EQ(parsed.events.size(), row.error.empty() ? 1u : 0u) << row.line;
  }
}

TEST(CaptureLines, AByteOrderMarkAndACommentBehindALineAreTaken) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Row {
    std::string text;
    std::string error;  // empty: one event, tx 49 at 1 on COM1
  };
  const std::vector<Row> rows = {
      {bom + h2 + "1 COM1 tx 49\n", ""},
      {bom + h2 + "1 COM1 tx 49\r\n", ""},
      {h2 + "1 COM1 tx 49 # the probe's I\n", ""},
      {h2 + "1 COM1 tx 49\t#I\n", ""},
      {h2 + "1 COM1 tx 49 #\n", ""},
      {h2 + "  # only a comment\n1 COM1 tx 49\n", ""},
      {"touchbench-capture 2 # made by hand\n1 COM1 tx 49\n", ""},
      {"touchbench-capture 1 #\n1 COM1 tx 49 # and a version 1 file\n", ""},
      // A comment starts with its own field; a mark anywhere but at the start is no blank.
      {h2 + "1 COM1 tx 49#I\n", "line 2: tx wants one byte in hex, e.g. 0B"},
      {h2 + bom + "1 COM1 tx 49\n", "line 2: the time is not a number of microseconds"},
      {bom + bom + h2, "line 1: not a capture: the first line is not \"touchbench-capture 4\""},
  };
  for (const Row& row : rows) {
    const capture::Parsed parsed = capture::parse(row.text);
    EXPECT_EQ(parsed.error, row.error) << row.text;
    if (!row.error.empty()) continue;
    Event tx;
    tx.time_us = 1;
    tx.kind = Kind::tx;
    tx.value = 0x49;
    EXPECT_EQ(parsed.events, std::vector<Event>{tx}) << row.text;
    // The same from a file.
    const std::string path = temp_path("bom");
    write_text(path, row.text);
    EXPECT_EQ(capture::read_file(path).events, std::vector<Event>{tx}) << row.text;
    std::filesystem::remove(path);
  }
}

// A line holds at most 64 KiB, its line end not counted: exactly that is taken, a byte more
// is refused, in memory and from a file, wherever the line falls among the blocks read.
TEST(CaptureLines, TheLongestLineIsExactlySixtyFourKibibytes) {
  const size_t limit = size_t{64} << 10;
  struct Row {
    size_t before;  // bytes of comment lines before the long one, to move it among the blocks
    size_t length;
    std::string line_end;
    bool taken;
  };
  const std::vector<Row> rows = {
      {0, limit, "\n", true},          {0, limit + 1, "\n", false}, {0, limit, "\r\n", true},
      {0, limit + 1, "\r\n", false},   {40000, limit, "\n", true},  {40000, limit + 1, "\n", false},
      {65000, limit + 1, "\n", false}, {0, 100000, "\n", false},    {0, limit - 1, "\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.before) + " + " + std::to_string(row.length));
    std::string text = h2;
    int lines = 1;
    if (row.before > 0) {
      text += "#" + std::string(row.before - 1, '-') + "\n";
      ++lines;
    }
    text += "#" + std::string(row.length - 1, 'x') + row.line_end + "1 COM1 tx 49\n";
    const std::string error =
        row.taken ? ""
                  : "line " + std::to_string(lines + 1) + ": longer than 64 KiB; not a capture";
    const capture::Parsed parsed = capture::parse(text);
    EXPECT_EQ(parsed.error, error);
    EXPECT_EQ(parsed.events.size(), row.taken ? 1u : 0u);
    const std::string path = temp_path("long");
    write_text(path, text);
    const capture::Parsed read = capture::read_file(path);
    EXPECT_EQ(read.error, error);
    EXPECT_EQ(read.events.size(), row.taken ? 1u : 0u);
    std::filesystem::remove(path);
  }
}

// A file whose last line has no line end was cut there (a full disk, a program killed): what
// comes before is read, and the cut is said.
TEST(CaptureLines, AFileCutInItsLastLineIsReadUpToTheCut) {
  struct Row {
    std::string text;
    size_t events;
    std::string warning;
  };
  const std::vector<Row> rows = {
      {h2 + "1 COM1 tx 49\n2 COM1 rx 4", 1,
       "line 3 is cut short (it has no line end): read up to line 2"},
      {h2 + "1 COM1 tx 49\n2 COM1 r", 1,
       "line 3 is cut short (it has no line end): read up to line 2"},
      {h2 + "1 COM1 tx 49\n# a comm", 1,
       "line 3 is cut short (it has no line end): read up to line 2"},
      {h2 + "1 COM1 tx 49\n2 COM1 rx 41\n", 2, ""},
      {h2 + "1 COM1 tx 49\n\n", 1, ""},
      // A file of one line has no other.
      {"touchbench-capture 2", 0, ""},
  };
  for (const Row& row : rows) {
    const std::string path = temp_path("cut");
    write_text(path, row.text);
    const capture::Parsed read = capture::read_file(path);
    EXPECT_EQ(read.error, "") << row.text;
    EXPECT_EQ(read.events.size(), row.events) << row.text;
    EXPECT_EQ(read.warning, row.warning) << row.text;
    const capture::Parsed parsed = capture::parse(row.text);
    EXPECT_EQ(parsed.error, "") << row.text;
    EXPECT_EQ(parsed.events.size(), row.events) << row.text;
    EXPECT_EQ(parsed.warning, row.warning) << row.text;
    std::filesystem::remove(path);
  }
}

// A name that a comment or an event line carries (a port's device, the program) is written
// with its control characters escaped, as on stderr: it can never end the line and start an
// event of its own.
TEST(CaptureRecorder, ANameWithALineEndCannotBreakItsLine) {
  const std::string path = temp_path("names");
  {
    capture::Recorder recorder([] { return int64_t{5}; });
    ASSERT_TRUE(recorder.open(path));
    recorder.note("COM2: /dev/pts/9\n       100 COM1 rx 41\r       101 COM2 rx 42");
    Event program;
    program.port = capture::port_pc;
    program.kind = Kind::program;
    program.text = "touch\ntest 1.1";
    recorder.record(program);
  }
  const std::string text = test_support::file_text(path);
  EXPECT_NE(text.find("# COM2: /dev/pts/9\\n       100 COM1 rx 41\\r       101 COM2 rx 42\n"),
            std::string::npos)
      << text;
  const capture::Parsed parsed = capture::read_file(path);
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.events.size(), 1u);
  EXPECT_EQ(parsed.events[0].text, "touch\\ntest 1.1");
  std::filesystem::remove(path);
}

// The file reaches its size while the PC's own events come faster than they are written: they
// are counted as the ports' are, and said in a PC lost line at the end.
TEST(CaptureRecorder, ThePcsLossesOnAFullFileAreCountedAndWritten) {
  const std::string path = temp_path("pc-lost");
  int64_t now = 0;
  {
    capture::Recorder recorder([&] { return now; }, 8, [](const std::string&) {});
    recorder.set_size_limit(1000);
    ASSERT_TRUE(recorder.open(path));
    Event key;
    key.port = capture::port_pc;
    key.kind = Kind::key;
    key.value = 0x41;
    // Twenty keys into a ring of eight, three rounds: the file is full after a few.
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 20; ++i, ++now) {
        key.time_us = now;
        recorder.record(key);
      }
      recorder.flush();
    }
    recorder.record(0, Kind::rx, 0x55);
  }
  const capture::Parsed parsed = capture::read_file(path);
  ASSERT_EQ(parsed.error, "");
  uint64_t keys = 0, pc_lost = 0, com1_lost = 0;
  for (const Event& e : parsed.events) {
    if (e.kind == Kind::key) ++keys;
    if (e.kind == Kind::lost) (e.port == capture::port_pc ? pc_lost : com1_lost) += e.value;
  }
  EXPECT_GT(keys, 0u);
  EXPECT_EQ(keys + pc_lost, 60u);
  EXPECT_EQ(com1_lost, 1u);
  EXPECT_LE(std::filesystem::file_size(path), 1000u);
  std::filesystem::remove(path);
}

// A disk that fills while the program runs (here the process's file-size limit, which fails a
// write midway as a full disk does): the file holds whole lines only, and its last line says
// what was lost, so that every reader takes it.
TEST(CaptureRecorder, AFileThatFillsHoldsWholeLinesAndEndsWithWhatWasLost) {
  for (const rlim_t limit : {rlim_t{4096}, rlim_t{4100}, rlim_t{5000}}) {
    SCOPED_TRACE(limit);
    const std::string path = temp_path("full");
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    constexpr int rounds = 20, each = 500;
    {
      capture::Recorder recorder([] { return int64_t{0}; }, 1024, [](const std::string&) {});
      EXPECT_TRUE(recorder.open(path));
      for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < each; ++i) recorder.record(i % 2, Kind::rx, 0x55);
        Event key;
        key.port = capture::port_pc;
        key.kind = Kind::key;
        key.value = 0x1B;
        recorder.record(key);
        recorder.flush();
      }
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    const std::string text = test_support::file_text(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const capture::Parsed parsed = capture::read_file(path);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.warning, "");
    uint64_t rx = 0, keys = 0, lost[3] = {0, 0, 0};
    for (const Event& e : parsed.events) {
      if (e.kind == Kind::rx) ++rx;
      if (e.kind == Kind::key) ++keys;
      if (e.kind == Kind::lost) lost[e.port] += e.value;
    }
    ASSERT_FALSE(parsed.events.empty());
    EXPECT_EQ(parsed.events.back().kind, Kind::lost);
    EXPECT_EQ(rx + lost[0] + lost[1], uint64_t{rounds * each});
    EXPECT_EQ(keys + lost[2], uint64_t{rounds});
    std::filesystem::remove(path);
  }
}

}  // namespace
