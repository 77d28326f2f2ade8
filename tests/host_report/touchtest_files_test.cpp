// The files of one touchtest (or mousedet) run, checked against each other before it starts;
// the report of touchtest --report always of this run's session; and its capture kept, and
// named, whenever the report is not written, a signal while it is written included.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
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

namespace {

namespace fs = std::filesystem;
using devices::TouchController;
using host_harness::Outcome;
using namespace std::chrono_literals;

// A session in Linear mode with one stroke that passes, recorded into `name`.
void record_passing(const std::string& name) {
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  vpc.keyboard.type_at(2s, "/");
  ctl.stroke_at(2500ms, {{100, 500}, {100, 500}, {150, 500}, {200, 500}, {250, 500}, {300, 500}});
  vpc.keyboard.type_at(3500ms, "\x1b");
  std::ofstream(name) << report_test::run_recorded(vpc);
}

size_t received(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find(" COM1 rx "); at != std::string::npos;
       at = text.find(" COM1 rx ", at + 1))
    ++n;
  return n;
}

// The capture in the one temporary directory under tmp/, or empty.
fs::path temporary_capture() {
  if (!fs::exists("tmp")) return {};
  for (const fs::directory_entry& e : fs::directory_iterator("tmp"))
    return e.path() / "session.txt";
  return {};
}

class TouchtestFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    record_passing("pass.txt");
    fs::create_directory("tmp");
  }
  std::vector<std::string> env() const {
    return {"SDL_VIDEODRIVER=offscreen", "TMPDIR=" + (fs::current_path() / "tmp").string(),
            "ASAN_OPTIONS=detect_leaks=0"};
  }
  test_support::WorkDir dir_{"  12  12\n"};
};

// Every file a run reads or writes against every other, and each output's directory, before
// anything starts: status 2, one line with both names, no port touched, every file as it was.
TEST_F(TouchtestFiles, EveryFileIsCheckedAgainstEveryOtherBeforeAnythingStarts) {
  host_harness::WatchedPty pty;
  ASSERT_GE(pty.watch, 0);
  fs::copy_file("pass.txt", "old.json");
  fs::create_hard_link("ts.def", "tolerances.json");
  const std::string old = test_support::file_text("old.json");
  struct Row {
    const char* program;
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {TOUCHTEST,
       {"--replay", "old.json", "--report", "old.json"},
       "touchtest: --report old.json is the same file as --replay old.json; nothing was "
       "started\n"},
      {TOUCHTEST,
       {"--capture", "s.pdf", "--report", "./s.pdf"},
       "touchtest: --capture s.pdf is the same file as --report ./s.pdf; nothing was started\n"},
      {TOUCHTEST,
       {"--com2", "replay:old.json", "--report", "tmp/../old.json"},
       "touchtest: --report tmp/../old.json is the same file as COM2's replay old.json; nothing "
       "was started\n"},
      {TOUCHTEST,
       {"--report", "tolerances.json"},
       "touchtest: --report tolerances.json is the same file as ts.def; nothing was started\n"},
      {TOUCHTEST,
       {"--capture", "ts.def"},
       "touchtest: --capture ts.def is the same file as ts.def; nothing was started\n"},
      {TOUCHTEST,
       {"--report", "/nonexistent/dir/r.pdf"},
       "touchtest: --report /nonexistent/dir/r.pdf: its directory /nonexistent/dir: No such "
       "file or directory; nothing was started\n"},
      {TOUCHTEST,
       {"--capture", "/nonexistent/dir/c.txt"},
       "touchtest: --capture /nonexistent/dir/c.txt: its directory /nonexistent/dir: No such "
       "file or directory; nothing was started\n"},
      {MOUSEDET,
       {"--capture", "/nonexistent/dir/c.txt"},
       "mousedet: --capture /nonexistent/dir/c.txt: its directory /nonexistent/dir: No such "
       "file or directory; nothing was started\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::vector<std::string> argv = {row.program};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const Outcome r = host_harness::run_to_end(
        argv, {"PC_COM1=" + pty.slave, "PC_COM2=" + pty.slave, "SDL_VIDEODRIVER=offscreen"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, row.err);
    EXPECT_FALSE(pty.touched());
    EXPECT_EQ(test_support::file_text("old.json"), old);
    EXPECT_EQ(test_support::file_text("ts.def"), "  12  12\n");
    EXPECT_FALSE(fs::exists("s.pdf"));
    EXPECT_TRUE(fs::is_empty("tmp"));
  }
}

// The capture named is refused (a symbolic link to an earlier capture): the session is
// recorded for the report all the same, and the report is of this session, never of the file
// behind the link.
TEST_F(TouchtestFiles, TheReportIsOfThisSessionWhenTheCaptureIsRefused) {
  {
    // An earlier capture, of a session with no stroke at all.
    sim::VirtualPc vpc;
    vpc.attach<TouchController>(pc::com1, {});
    vpc.keyboard.type_at(2s, "\x1b");
    std::ofstream("earlier.txt") << report_test::run_recorded(vpc);
  }
  const std::string earlier = test_support::file_text("earlier.txt");
  fs::create_symlink("earlier.txt", "link.txt");
  const size_t expected = received(test_support::file_text("pass.txt"));
  host_harness::Child touchtest({TOUCHTEST, "--com1", "replay:pass.txt", "--com2", "", "--capture",
                                 "link.txt", "--report", "r.json"},
                                env(), fs::current_path().string());
  EXPECT_TRUE(host_harness::wait_until([&] {
    const fs::path session = temporary_capture();
    return !session.empty() && received(test_support::file_text(session)) >= expected;
  }));
  kill(touchtest.pid(), SIGTERM);
  const Outcome run = touchtest.finish(20s);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.rfind("touchtest: capture link.txt: not written: ", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  const std::string json = test_support::file_text("r.json");
  EXPECT_NE(json.find("\"file\": null"), std::string::npos) << json;
  EXPECT_NE(json.find("\"verdict\": \"none\""), std::string::npos);  // drawn in Line mode
  EXPECT_NE(json.find("\"max_deviation\": 0"), std::string::npos) << "the stroke of this session";
  EXPECT_EQ(test_support::file_text("earlier.txt"), earlier);
  EXPECT_TRUE(fs::is_symlink("link.txt"));
  EXPECT_TRUE(fs::is_empty("tmp"));
}

// A report that cannot be written when the session ends: status 1, and the session's capture
// is kept and named, so that touchreport can make the report later.
TEST_F(TouchtestFiles, AReportNotWrittenAtTheEndKeepsTheCaptureAndNamesIt) {
  host_harness::Child touchtest({TOUCHTEST, "--com1", "", "--com2", "", "--report", "r.json"},
                                env(), fs::current_path().string());
  EXPECT_TRUE(host_harness::wait_until([&] {
    const fs::path session = temporary_capture();
    return !session.empty() &&
           test_support::file_text(session).find(" PC tolerances ") != std::string::npos;
  }));
  kill(touchtest.pid(), SIGTERM);
  const Outcome run = touchtest.finish(20s);
  EXPECT_EQ(run.status, 1);
  const fs::path session = temporary_capture();
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(run.err,
            "touchtest: --report r.json: not written: no controller answered the handshake in "
            "this session; the session's capture is kept in " +
                fs::absolute(session).string() + "\n");
  EXPECT_NE(test_support::file_text(session).find("touchbench-capture"), std::string::npos);
  EXPECT_FALSE(fs::exists("r.json"));
}

// Does the live process ignore SIGPIPE? Its session does; what follows the session does not.
// nullopt once it is gone.
std::optional<bool> ignores_sigpipe(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigIgn:")) continue;
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    return (ignored & (1ull << (SIGPIPE - 1))) != 0;
  }
  return std::nullopt;
}

// A signal after the session, while the report is made: the report's temporary file is
// removed, the capture is kept and named, and the status says that the report was not
// written. Caught when the session's signal handling has gone (SIGPIPE is no longer ignored).
TEST_F(TouchtestFiles, ASignalWhileTheReportIsWrittenKeepsTheCapture) {
  const size_t expected = received(test_support::file_text("pass.txt"));
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    for (const fs::directory_entry& e : fs::directory_iterator("tmp")) fs::remove_all(e.path());
    host_harness::Child touchtest(
        {TOUCHTEST, "--com1", "replay:pass.txt", "--com2", "", "--report", "r.pdf"}, env(),
        fs::current_path().string());
    EXPECT_TRUE(host_harness::wait_until([&] {
      const fs::path session = temporary_capture();
      return !session.empty() && received(test_support::file_text(session)) >= expected;
    }));
    kill(touchtest.pid(), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<bool> in_session;
    while ((in_session = ignores_sigpipe(touchtest.pid())).value_or(false) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50us);
    if (in_session != false || kill(touchtest.pid(), SIGTERM) != 0) continue;
    const Outcome run = touchtest.finish(20s);
    // A signal that came while the session's last parts went is a quit request, one more: the
    // report is written.
    if (run.status == 0 && fs::exists("r.pdf")) {
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(fs::is_empty("tmp"));
      fs::remove("r.pdf");
      continue;
    }
    caught = true;
    const fs::path session = temporary_capture();
    ASSERT_FALSE(session.empty()) << run.status << " " << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "touchtest: --report r.pdf: not written: ended by a signal; the session's capture "
              "is kept in " +
                  fs::absolute(session).string() + "\n");
    EXPECT_TRUE(fs::exists(session));
    for (const fs::directory_entry& e : fs::directory_iterator("."))
      EXPECT_FALSE(e.path().filename().string().starts_with(".r.pdf.")) << e.path() << run.err;
  }
  if (!caught) GTEST_SKIP() << "the report was always written before the signal came";
}

}  // namespace
