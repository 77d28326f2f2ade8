// A capture never destroys a file, and what a replay reads is checked: the recorder's target
// (a file that is not a capture, a link, the file being replayed, a full size), the replay
// source (what is not a regular file, one too large, a read cut short), and captures whose
// times lie at the ends of their range.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "devices/replay_device.h"
#include "platform/capture/format.h"
#include "platform/capture/recorder.h"
#include "sim/virtual_pc.h"
#include "tests/support/file_text.h"
#include "tests/support/work_dir.h"
#include "touchtest/touchtest.h"

namespace {

namespace fs = std::filesystem;
using capture::Kind;
using namespace std::chrono_literals;

struct Said {
  std::vector<std::string> lines;
  capture::Recorder::Say say() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

TEST(CaptureTarget, OnlyACaptureOrNothingIsReplaced) {
  struct Row {
    const char* name;
    std::function<void()> make;  // what stands at "session.txt" before
    bool records;
    const char* said;  // after "capture session.txt: not written: "
  } rows[] = {
      {"nothing there", [] {}, true, nullptr},
      {"an empty file", [] { std::ofstream("session.txt"); }, true, nullptr},
      {"an older capture", [] { std::ofstream("session.txt") << "touchbench-capture 1\n"; }, true,
       nullptr},
      {"notes", [] { std::ofstream("session.txt") << "my notes\ntouchbench-capture 1\n"; }, false,
       "it exists and is not a capture"},
      {"a link to a capture",
       [] {
         std::ofstream("other.txt") << "touchbench-capture 1\n";
         fs::create_symlink("other.txt", "session.txt");
       },
       false, "Is a symbolic link, not a regular file"},
      {"a FIFO", [] { mkfifo("session.txt", 0644); }, false, "Is a FIFO, not a regular file"},
      {"a directory", [] { fs::create_directory("session.txt"); }, false, "Is a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::WorkDir dir;
    row.make();
    const std::string before =
        fs::is_regular_file("session.txt") ? test_support::file_text("session.txt") : "";
    const std::string other = test_support::file_text("other.txt");
    Said said;
    {
      capture::Recorder recorder([] { return int64_t{5}; }, 16, said.say());
      EXPECT_EQ(recorder.open("session.txt"), row.records);
      recorder.record(0, Kind::tx, 0x49);
    }
    if (row.records) {
      EXPECT_EQ(said.lines, std::vector<std::string>{});
      const capture::Parsed parsed = capture::read_file("session.txt");
      ASSERT_TRUE(parsed.ok()) << parsed.error;
      ASSERT_EQ(parsed.events.size(), 1u);
    } else {
      EXPECT_EQ(said.lines, std::vector<std::string>{"capture session.txt: not written: " +
                                                     std::string(row.said)});
      if (fs::is_regular_file(fs::symlink_status("session.txt"))) {
        EXPECT_EQ(test_support::file_text("session.txt"), before);
      }
      EXPECT_EQ(test_support::file_text("other.txt"), other) << "a link's target is untouched";
    }
  }
}

TEST(CaptureTarget, TheFileBeingReplayedIsNeverTheCapture) {
  test_support::WorkDir dir;
  const std::string capture_text = "touchbench-capture 1\n         1 COM1 rx 41\n";
  std::ofstream("session.txt") << capture_text;
  fs::create_hard_link("session.txt", "same.txt");
  Said said;
  {
    capture::Recorder recorder([] { return int64_t{0}; }, 16, said.say());
    EXPECT_FALSE(recorder.open("same.txt", {"./session.txt"}));
  }
  EXPECT_EQ(said.lines, std::vector<std::string>{
                            "capture same.txt: not written: it is the file being replayed"});
  EXPECT_EQ(test_support::file_text("session.txt"), capture_text);
}

// At its size the file stops growing; what did not fit is counted in a lost line per port at
// the end, and the file still reads as a capture.
TEST(CaptureTarget, StopsGrowingAtItsSizeWithALostLine) {
  test_support::WorkDir dir;
  constexpr uint64_t limit = 4096;
  Said said;
  {
    capture::Recorder recorder([] { return int64_t{1000}; }, 1 << 12, said.say());
    recorder.set_size_limit(limit);
    ASSERT_TRUE(recorder.open("session.txt"));
    for (int i = 0; i < 1000; ++i) recorder.record(static_cast<uint8_t>(i & 1), Kind::rx, 0x41);
    recorder.flush();
    for (int i = 0; i < 10; ++i) recorder.record(0, Kind::rx, 0x41);
  }
  EXPECT_LE(fs::file_size("session.txt"), limit);
  EXPECT_EQ(said.lines, std::vector<std::string>{"capture session.txt: full at 4096 bytes; later "
                                                 "events are counted in a lost line at the end"});
  const capture::Parsed parsed = capture::read_file("session.txt");
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  uint64_t written = 0;
  uint64_t lost[2] = {0, 0};
  for (const capture::Event& e : parsed.events) {
    if (e.kind == Kind::lost) {
      lost[e.port] += e.value;
    } else {
      ++written;
    }
  }
  EXPECT_GT(written, 100u);
  EXPECT_GT(lost[0], 0u);
  EXPECT_GT(lost[1], 0u);
  EXPECT_EQ(written + lost[0] + lost[1], 1010u);
  EXPECT_EQ(parsed.events.back().kind, Kind::lost);
}

TEST(ReplaySource, OnlyARegularFileOfItsSizeIsRead) {
  test_support::WorkDir dir;
  fs::create_directory("a-directory");
  mkfifo("a-fifo", 0644);
  {
    // Sparse: large on paper, nothing on the disk.
    std::ofstream("too-large.txt") << "touchbench-capture 1\n";
    fs::resize_file("too-large.txt", uintmax_t{300} << 20);
    std::ofstream("one-line.bin") << "touchbench-capture 1\n" << std::string(100000, 'x');
  }
  struct Row {
    const char* path;
    const char* error;
  } rows[] = {
      {"a-directory", "Is a directory"},
      {"a-fifo", "Is a FIFO, not a regular file"},
      {"/dev/zero", "Is a character device, not a regular file"},
      {"missing.txt", "No such file or directory"},
      {"too-large.txt", "it is 300 MiB; a capture is read up to 256 MiB"},
      {"one-line.bin", "line 2: longer than 64 KiB; not a capture"},
  };
  for (const Row& row : rows) {
    const capture::Parsed parsed = capture::read_file(row.path);
    EXPECT_EQ(parsed.error, row.error) << row.path;
    EXPECT_TRUE(parsed.events.empty());
  }
}

TEST(ReplaySource, ARequestToEndStopsTheReading) {
  test_support::WorkDir dir;
  {
    std::ofstream out("long.txt");
    out << "touchbench-capture 1\n";
    for (int i = 0; i < 100000; ++i) out << i << " COM1 rx 41\n";
  }
  int blocks = 0;
  const capture::Parsed parsed = capture::read_file("long.txt", [&] { return ++blocks > 2; });
  EXPECT_EQ(parsed.error, "not read: the program is ending");
  EXPECT_EQ(blocks, 3);
  EXPECT_TRUE(parsed.events.empty());
  // Read whole, the same file is a capture.
  EXPECT_TRUE(capture::read_file("long.txt").ok());
}

// Times at the ends of the format's range, and beyond it when a device is given events
// directly: the replay goes on without overflowing anywhere (this runs under UBSan in CI).
TEST(ReplaySource, TimesAtTheEndsOfTheirRangeReplayWithoutOverflow) {
  test_support::WorkDir dir{test_support::tolerances_12_12};
  for (const int64_t far : {capture::max_time_us, INT64_MAX}) {
    SCOPED_TRACE(far);
    std::vector<capture::Event> events;
    auto add = [&](int64_t time, Kind kind, uint32_t value) {
      capture::Event e;
      e.time_us = time;
      e.kind = kind;
      e.value = value;
      events.push_back(e);
    };
    add(far, Kind::rx, 0x41);
    add(0, Kind::tx, 'I');
    add(far, Kind::rx, 0x42);
    add(INT64_MIN, Kind::tx, 'R');
    add(far, Kind::rx, 0x43);
    sim::VirtualPc vpc;
    auto& device = vpc.attach<devices::ReplayDevice>(pc::com1, {events});
    vpc.keyboard.quit_at(3s);
    EXPECT_EQ(touchtest::run_touchtest(vpc.platform()), 0);
    EXPECT_GE(device.cues_matched(), 1u);
  }
}

}  // namespace
