// A session recorded with --capture and re-enacted with --replay on the host: touchtest driven
// by xdotool's keys with the controller model on a pseudo-terminal ends on the same screen
// again, with neither the port nor ts.def touched, and a capture of the replay holds the same
// keys; mousedet names the same mouse again.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/format.h"
#include "tests/support/far_end.h"
#include "tests/support/host_test.h"
#include "tests/support/png_file.h"
#include "tests/support/process.h"
#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;
using namespace host_harness;
using namespace std::chrono_literals;
using devices::TouchController;

class HostReplay : public HostTest {
 protected:
  // Takes screenshots until ok holds for one of them, or the time is up; the last in png.
  static bool wait_for_screen(Program& program, Png& png,
                              const std::function<bool(const sim::ScreenShot&)>& ok) {
    pc::VideoAdapter adapter(pc::Adapter::vga);
    adapter.set_mode(pc::mode_vga_graphics);
    return wait_until([&] {
      if (!program.window().screenshot(png)) return false;
      return ok(sim::ScreenShot::of_pixels(adapter, png.pixels));
    });
  }

  // A touch along the points, 40 ms at each, as the finger on the far end's panel.
  static void stroke(FarEnd& far_end, const std::vector<TouchController::Point>& points) {
    for (size_t i = 0; i < points.size(); ++i) {
      far_end.with_controller([&](TouchController& c) {
        if (i == 0) {
          c.touch_down(points[i].x, points[i].y);
        } else {
          c.touch_move(points[i].x, points[i].y);
        }
      });
      std::this_thread::sleep_for(40ms);
    }
    far_end.with_controller([](TouchController& c) { c.touch_up(); });
  }
};

TEST_F(HostReplay, TouchtestEndsOnTheRecordingsLastScreenAndLeavesTsDefAlone) {
  FarEnd far_end;
  ASSERT_FALSE(far_end.slave().empty());
  const fs::path recorded = scratch_ / "recorded";
  const fs::path replayed = scratch_ / "replayed";
  fs::create_directories(recorded);
  fs::create_directories(replayed);
  const std::string capture = (recorded / "session.txt").string();

  Png last;
  {
    Options options;
    options.dir = recorded;
    options.args = {"--com1", far_end.slave(), "--com2", "", "--capture", capture};
    Program touchtest(TOUCHTEST, display(), {}, options);
    ASSERT_TRUE(touchtest.find_window());
    ASSERT_EQ(touchtest.wait_for_text(2, 53, "X=1024 Y=1024"), "X=1024 Y=1024");
    Png png;
    auto legend_lit = [&](const char* word) {
      return wait_for_screen(touchtest, png, [&](const sim::ScreenShot& shot) {
        for (int row = 1; row <= 30; ++row)
          if (shot.text(row, 74, 6).starts_with(word)) return shot.colour_at_cell(row, 74) == 14;
        return false;
      });
    };
    // Cross, then Linear with a stroke that strays: "nonlinear"; both tolerances typed; a
    // stroke after them.
    touchtest.key("plus");
    ASSERT_TRUE(legend_lit("Cross"));
    stroke(far_end, {{200, 300}, {300, 380}, {400, 470}});
    touchtest.key("slash");
    ASSERT_TRUE(legend_lit("Linear"));
    stroke(far_end, {{150, 500}, {150, 500}, {250, 502}, {350, 503}, {450, 540}, {550, 600}});
    ASSERT_TRUE(wait_for_screen(touchtest, png, [](const sim::ScreenShot& shot) {
      return shot.text(2, 25, 9) == "nonlinear";
    }));
    for (const char* key : {"h", "2", "5", "Return", "v", "7", "Return"}) {
      touchtest.key(key);
      std::this_thread::sleep_for(100ms);
    }
    stroke(far_end, {{700, 100}, {700, 100}, {702, 300}, {706, 500}, {740, 700}});
    // The last report drawn: its raw coordinates stand in the status bar.
    ASSERT_EQ(touchtest.wait_for_text(2, 67, "X= 740 Y= 700"), "X= 740 Y= 700");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(touchtest.window().screenshot(last));
    touchtest.key("Escape");
    ASSERT_EQ(touchtest.wait_exit(), 0);
  }
  EXPECT_EQ(slurp(recorded / "ts.def"), "  25   7\n");
  auto keys_of = [](const std::string& path) {
    const capture::Parsed parsed = capture::read_file(path);
    EXPECT_EQ(parsed.error, "") << path;
    std::string keys;
    for (const capture::Event& e : parsed.events)
      if (e.kind == capture::Kind::key) keys += static_cast<char>(e.value);
    return keys;
  };
  EXPECT_EQ(keys_of(capture), "+/h25\rv7\r\x1b");

  // The replay touches no port: the far end is gone before it starts.
  far_end.unplug();
  Options options;
  options.dir = replayed;
  options.ts_def = "  99  99\n";
  // The replay recorded in its turn.
  const std::string again = (replayed / "again.txt").string();
  options.args = {"--replay", capture, "--capture", again};
  Program touchtest(TOUCHTEST, display(), {"PC_COM1=/dev/null/none", "PC_COM2="}, options);
  ASSERT_TRUE(touchtest.find_window());
  EXPECT_NE(touchtest.x({"getwindowname", touchtest.window().id()}).find("(replay)"),
            std::string::npos);
  Png png;
  EXPECT_TRUE(wait_for_screen(touchtest, png, [&](const sim::ScreenShot&) {
    return png.pixels == last.pixels;
  })) << "the replay did not come to the recording's last screen";
  // The capture's keys are used up and its Esc kept back: the live keyboard ends it.
  touchtest.key("Escape");
  EXPECT_EQ(touchtest.wait_exit(), 0);
  EXPECT_EQ(slurp(replayed / "ts.def"), "  99  99\n");
  EXPECT_EQ(touchtest.stderr_text(), "");
  EXPECT_EQ(keys_of(again), "+/h25\rv7\r\x1b");
}

TEST_F(HostReplay, MousedetNamesTheRecordedMouseAgain) {
  const std::string capture = (scratch_ / "mouse.txt").string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--com1", "mouse", "--com2", "", "--capture", capture},
        std::vector<std::string>{"--replay", capture}}) {
    Options options;
    options.collect_stdout = true;
    options.args = args;
    Program mousedet(MOUSEDET, "", {}, options);
    EXPECT_EQ(mousedet.wait_exit(), 0) << args[0];
    const std::string out = mousedet.output();
    EXPECT_NE(out.find("Detecting...COM1\r\nMicrosoft compatible mouse Found "), std::string::npos)
        << args[0] << ": " << out;
  }
  const capture::Parsed parsed = capture::read_file(capture);
  ASSERT_EQ(parsed.error, "");
  ASSERT_FALSE(parsed.events.empty());
  EXPECT_EQ(capture::format(parsed.events[0]).substr(11, 24), "PC program mousedet 1.1");
  // A console program shows no screen, and its capture names no video adapter.
  for (const capture::Event& e : parsed.events)
    EXPECT_NE(e.kind, capture::Kind::video) << capture::format(e);
}

// A quit signal while a large capture is still being read ends the program as every other
// ending does, never by the signal's default action.
TEST_F(HostReplay, ASignalWhileALargeCaptureIsReadEndsTheProgramNormally) {
  const std::string capture = (scratch_ / "large.txt").string();
  {
    std::string block;
    for (int i = 0; i < 4096; ++i) block += "       100 COM1 rx 41\n";
    FILE* file = std::fopen(capture.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("touchbench-capture 2\n", file);
    for (int i = 0; i < 1200; ++i) std::fwrite(block.data(), 1, block.size(), file);  // 108 MB
    std::fclose(file);
  }
  Child mousedet({MOUSEDET, "--replay", capture});
  ASSERT_GT(mousedet.pid(), 0);
  // Once the capture is open, it is being read.
  const std::string fds = "/proc/" + std::to_string(mousedet.pid()) + "/fd";
  ASSERT_TRUE(wait_until(
      [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(fds, error))
          if (fs::read_symlink(entry.path(), error) == capture) return true;
        return false;
      },
      10s));
  ::kill(mousedet.pid(), SIGTERM);
  const Outcome outcome = mousedet.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
}

// A capture cut in its last line (a full disk, a program killed) is replayed up to the cut,
// and the cut is said; a port's name written into a capture cannot break its comment line.
TEST_F(HostReplay, ACutCaptureIsReplayedUpToItsCutAndANameCannotBreakALine) {
  const std::string capture = (scratch_ / "mouse.txt").string();
  const std::string odd_name = "/nonexistent\n       100 COM1 rx 41";
  const Outcome recorded =
      run_to_end({MOUSEDET, "--com1", "mouse", "--com2", odd_name, "--capture", capture});
  EXPECT_EQ(recorded.status, 0) << recorded.err;
  const std::string text = slurp(capture);
  EXPECT_NE(text.find("# COM2: /nonexistent\\n       100 COM1 rx 41"), std::string::npos) << text;
  const capture::Parsed parsed = capture::read_file(capture);
  ASSERT_EQ(parsed.error, "");
  for (const capture::Event& e : parsed.events)
    EXPECT_FALSE(e.time_us == 100 && e.kind == capture::Kind::rx) << capture::format(e);

  const long lines = std::count(text.begin(), text.end(), '\n');
  {
    std::ofstream out(capture, std::ios::app);
    out << "99999999 COM1 rx 4";
  }
  const Outcome replayed = run_to_end({MOUSEDET, "--replay", capture});
  EXPECT_EQ(replayed.status, 0);
  EXPECT_NE(replayed.out.find("Microsoft compatible mouse Found"), std::string::npos)
      << replayed.out;
  EXPECT_EQ(replayed.err, "mousedet: replay " + capture + ": line " + std::to_string(lines + 1) +
                              " is cut short (it has no line end): read up to line " +
                              std::to_string(lines) + "\n");
}

}  // namespace
