// The files one touchreport run reads and writes: no report takes the place of a capture, of
// ts.def or of another report by any name; an output's directory is looked at before anything
// is read; what is not a regular file is never opened; ts.def is read as touchtest reads it;
// standard output that cannot be written is an error that stops no report file; and a signal
// leaves no temporary file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/touch_controller.h"
#include "sim/virtual_pc.h"
#include "tests/report/recorded.h"
#include "tests/support/file_text.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"
#include "tests/support/watched_pty.h"
#include "tests/support/work_dir.h"
#include "touchtest/ts_def.h"

namespace {

namespace fs = std::filesystem;
using devices::TouchController;
using host_harness::Outcome;
using namespace std::chrono_literals;

Outcome touchreport(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TOUCHREPORT};
  argv.insert(argv.end(), args.begin(), args.end());
  return host_harness::run_to_end(argv);
}

// A session in Linear mode with `strokes` horizontal strokes, recorded into `name`.
void record(const std::string& name, int strokes) {
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  vpc.keyboard.type_at(2s, "/");
  sim::Time at = 2500ms;
  for (int i = 0; i < strokes; ++i) {
    const auto y = static_cast<uint16_t>(100 + (i * 7) % 800);
    const auto y3 = static_cast<uint16_t>(y + 3);
    ctl.stroke_at(at, {{100, y}, {100, y}, {150, y}, {200, y}, {250, y}, {300, y}, {350, y3}});
    at += 200ms;
  }
  vpc.keyboard.type_at(at, "\x1b");
  std::ofstream(name) << report_test::run_recorded(vpc);
}

// Names in the directory that are not in `expected`: temporaries left behind.
std::vector<std::string> others(const std::vector<std::string>& expected) {
  std::vector<std::string> found;
  for (const fs::directory_entry& e : fs::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) found.push_back(name);
  }
  return found;
}

class ReportFiles : public ::testing::Test {
 protected:
  void SetUp() override { record("s.txt", 3); }
  test_support::WorkDir dir_{"  20  20\n"};
};

// An output that is an input, or another output, by any name: refused before anything is
// read or written, with the two names, and every file as it was.
TEST_F(ReportFiles, AnOutputNeverTakesThePlaceOfAnInputByAnyName) {
  const std::string capture = test_support::file_text("s.txt");
  fs::copy_file("s.txt", "s.json");
  fs::create_hard_link("s.txt", "hard.pdf");
  fs::create_symlink("s.txt", "soft.svg");
  fs::create_directory("sub");
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"--json", "s.json", "s.json"},
       "touchreport: --json s.json is the same file as the capture s.json; nothing was written\n"},
      {{"--pdf", "s.txt", "s.txt"},
       "touchreport: --pdf s.txt is the same file as the capture s.txt; nothing was written\n"},
      {{"--svg", "./sub/../s.txt", "s.txt"},
       "touchreport: --svg ./sub/../s.txt is the same file as the capture s.txt; nothing was "
       "written\n"},
      {{"--pdf", "hard.pdf", "s.txt"},
       "touchreport: --pdf hard.pdf is the same file as the capture s.txt; nothing was "
       "written\n"},
      {{"--svg", "soft.svg", "s.txt"},
       "touchreport: --svg soft.svg is the same file as the capture s.txt; nothing was "
       "written\n"},
      {{"--ts-def", "ts.def", "--json", "ts.def", "s.txt"},
       "touchreport: --json ts.def is the same file as --ts-def ts.def; nothing was written\n"},
      {{"--json", "new.out", "--pdf", "sub/../new.out", "s.txt"},
       "touchreport: --pdf sub/../new.out is the same file as --json new.out; nothing was "
       "written\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Outcome r = touchreport(row.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test_support::file_text("s.txt"), capture);
    EXPECT_EQ(test_support::file_text("s.json"), capture);
    EXPECT_EQ(test_support::file_text("ts.def"), "  20  20\n");
    EXPECT_FALSE(fs::exists("new.out"));
    EXPECT_TRUE(fs::is_symlink("soft.svg"));
    EXPECT_EQ(fs::hard_link_count("s.txt"), 2u);
    EXPECT_EQ(others({"s.txt", "s.json", "hard.pdf", "soft.svg", "sub", "ts.def", "capture.txt"}),
              std::vector<std::string>{});
  }
  // Two captures may be one file: both are only read.
  EXPECT_EQ(touchreport({"s.txt", "./s.txt"}).status, 0);
}

// A report whose directory is missing or cannot be written in is refused before the capture
// is read: nothing on standard output, status 2.
TEST_F(ReportFiles, AnOutputsDirectoryIsLookedAtFirst) {
  std::ofstream("plain") << "a file";
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"--pdf", "/nonexistent/dir/r.pdf", "s.txt"},
       "touchreport: --pdf /nonexistent/dir/r.pdf: its directory /nonexistent/dir: No such file "
       "or directory; nothing was written\n"},
      {{"--json", "plain/r.json", "s.txt"},
       "touchreport: --json plain/r.json: its directory plain: Not a directory; nothing was "
       "written\n"},
      {{"--svg", "ro/r.svg", "s.txt"},
       "touchreport: --svg ro/r.svg: its directory ro: not writable (Permission denied); "
       "nothing was written\n"},
  };
  fs::create_directory("ro");
  fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec);
  for (const Row& row : rows) {
    // Root may write in any directory.
    if (row.args[1].starts_with("ro/") && geteuid() == 0) continue;
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Outcome r = touchreport(row.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
  }
}

// A serial device given as a capture or as ts.def is looked at and refused, never opened (an
// open would raise its modem lines).
TEST_F(ReportFiles, WhatIsNotARegularFileIsNeverOpened) {
  host_harness::WatchedPty pty;
  ASSERT_GE(pty.watch, 0);
  const Outcome as_capture = touchreport({pty.slave});
  EXPECT_EQ(as_capture.status, 2);
  EXPECT_EQ(as_capture.err, "touchreport: " + pty.slave + ": not a regular file\n");
  const Outcome as_ts_def = touchreport({"--ts-def", pty.slave, "s.txt"});
  EXPECT_EQ(as_ts_def.status, 2);
  EXPECT_EQ(as_ts_def.err,
            "touchreport: " + pty.slave + ": Is a character device, not a regular file\n");
  EXPECT_FALSE(pty.touched());
  EXPECT_TRUE(pty.settings_as_before());
}

// ts.def's content, read by touchreport --ts-def and by touchtest at its start: the same
// tolerances, however the file is made.
TEST_F(ReportFiles, TsDefReadsAsTouchtestReadsIt) {
  struct Row {
    const char* content;
    const char* note;  // what touchreport says of a field it found no number in
  };
  const Row rows[] = {
      {"  12  25\n", nullptr},
      {"  12", "no V tolerance in it"},
      {"", "no H and V tolerance in it"},
      {"7 9 and notes", nullptr},
      {"\n\n  +33\t-4", nullptr},
      {"123456", nullptr},
      {"x 12", "no H and V tolerance in it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(std::string(row.content)));
    std::ofstream("bench.def", std::ios::binary | std::ios::trunc) << row.content;
    int16_t h = 0;
    int16_t v = 0;
    {
      // touchtest's reading, at the start of a run on the virtual PC.
      fs::copy_file("bench.def", "ts.def", fs::copy_options::overwrite_existing);
      sim::VirtualPc vpc;
      touchtest::Touchtest t(vpc.platform());
      touchtest::load_tolerances(t);
      h = t.tolerances.h_tolerance;
      v = t.tolerances.v_tolerance;
    }
    const Outcome r = touchreport({"--ts-def", "bench.def", "s.txt"});
    EXPECT_LE(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("tolerances  H " + std::to_string(h) + ", V " + std::to_string(v) +
                         " (from --ts-def)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, row.note ? std::string("touchreport: bench.def: ") + row.note +
                                    ": taken as 0, as touchtest takes it\n"
                              : std::string());
  }
}

// Standard output that cannot take the table, the help or the version is an error (status 2,
// one line); a reader that went away stops no report file.
TEST_F(ReportFiles, AFailedWriteToStandardOutputIsAnErrorThatStopsNoFile) {
  const std::string shell = host_harness::find_program("sh");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"s.txt"},
                                               {"--help"},
                                               {"--version"},
                                               {"s.txt", "s.txt"},
                                               {"--json", "-", "s.txt"},
                                               {"--svg", "-", "s.txt"},
                                               {"--json", "-", "s.txt", "s.txt"},
                                               {"--pdf", "-", "s.txt", "s.txt"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::vector<std::string> argv = {shell, "-c", "exec \"$0\" \"$@\" > /dev/full", TOUCHREPORT};
    argv.insert(argv.end(), args.begin(), args.end());
    const Outcome r = host_harness::run_to_end(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "touchreport: standard output: No space left on device\n");
  }
  // A pipe whose reader has gone before the first line.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);
  const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  host_harness::Streams streams;
  streams.stdout_fd = pipe_fds[1];
  streams.stderr_fd = err;
  const pid_t pid = host_harness::spawn(
      {TOUCHREPORT, "--json", "o.json", "--svg", "o.svg", "s.txt"}, {}, streams);
  close(pipe_fds[1]);
  close(err);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(host_harness::wait_for_exit(pid, 20s), 2);
  EXPECT_EQ(test_support::file_text("err.txt"), "touchreport: standard output: Broken pipe\n");
  EXPECT_NE(test_support::file_text("o.json").find("\"format\": \"touchreport 3\""),
            std::string::npos);
  EXPECT_NE(test_support::file_text("o.svg").find("</svg>"), std::string::npos);
  // So too for a report that stands in the table's place.
  for (const char* report : {"--json", "--svg"}) {
    SCOPED_TRACE(report);
    ASSERT_EQ(pipe(pipe_fds), 0);
    close(pipe_fds[0]);
    const int to = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    streams.stdout_fd = pipe_fds[1];
    streams.stderr_fd = to;
    const pid_t reported = host_harness::spawn({TOUCHREPORT, report, "-", "s.txt"}, {}, streams);
    close(pipe_fds[1]);
    close(to);
    ASSERT_GT(reported, 0);
    EXPECT_EQ(host_harness::wait_for_exit(reported, 20s), 2);
    EXPECT_EQ(test_support::file_text("err.txt"), "touchreport: standard output: Broken pipe\n");
  }
}

// A mistake on the command line is found wherever it stands, also beside --help.
TEST_F(ReportFiles, AUsageErrorIsFoundWhateverTheOrder) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--bogus", "--help"},
                                               {"--help", "--bogus"},
                                               {"--help", "a", "b", "c", "--pdf"},
                                               {"--version", "--tolerances", "x"},
                                               {"--json"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome r = touchreport(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
  EXPECT_EQ(touchreport({"s.txt", "--help"}).status, 0);
}

// Stops the program the moment a file whose name starts with `prefix` appears in the current
// directory. True when it was stopped with such a file there.
// Whether the process is in the stopped state ('T' in /proc/PID/stat), within a second.
bool wait_until_stopped(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T')
      return true;
    std::this_thread::sleep_for(50us);
  }
  return false;
}

bool stop_at_temporary(pid_t pid, const std::string& prefix, int inotify) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  char events[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t got = read(inotify, events, sizeof events);
    if (got <= 0) {
      if (host_harness::wait_for_exit(pid, 0ms) != -1) return false;  // ended first
      std::this_thread::sleep_for(100us);
      continue;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::string(event->name).starts_with(prefix)) {
        kill(pid, SIGSTOP);
        // kill() returns before the program has stopped: on a busy machine it may still
        // rename the temporary meanwhile. Only a stopped program's temporary counts.
        if (wait_until_stopped(pid) && fs::exists(event->name)) return true;
        kill(pid, SIGCONT);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

// A signal while a report file is being written: the temporary beside it is removed, the
// name is left as it was, and the program ends by the signal.
TEST_F(ReportFiles, ASignalWhileAReportIsWrittenLeavesNoTemporary) {
  record("big.txt", 1500);
  std::ofstream("r.svg") << "an earlier report";
  bool caught = false;
  for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
    const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    inotify_add_watch(inotify, ".", IN_CREATE);
    // The table, which is long, goes nowhere: a pipe nobody reads would hold the program up.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    host_harness::Streams streams;
    streams.stdout_fd = null;
    const pid_t pid = host_harness::spawn({TOUCHREPORT, "--svg", "r.svg", "big.txt"}, {}, streams);
    close(null);
    ASSERT_GT(pid, 0);
    caught = stop_at_temporary(pid, ".r.svg.", inotify);
    close(inotify);
    if (caught) {
      kill(pid, SIGTERM);
      kill(pid, SIGCONT);
    }
    const int status = host_harness::wait_for_exit(pid, 20s);
    if (!caught) continue;
    EXPECT_EQ(status, -1);  // ended by the signal
    EXPECT_EQ(others({"s.txt", "big.txt", "r.svg", "ts.def", "capture.txt"}),
              std::vector<std::string>{});
    EXPECT_EQ(test_support::file_text("r.svg"), "an earlier report");
  }
  if (!caught) GTEST_SKIP() << "the report was always written before the program could be stopped";
}

}  // namespace
