// touchattach on the host: the controller model on a pseudo-terminal, the events recorded,
// the calibration read again on SIGHUP, the end on SIGTERM; standard input at its end from the
// start (a service's /dev/null) ends nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/support/far_end.h"
#include "tests/support/file_text.h"
#include "tests/support/process.h"
#include "tests/support/work_dir.h"
#include "tests/touchattach/attach_run.h"

namespace {

using namespace std::chrono_literals;
using host_harness::Child;
using host_harness::FarEnd;

bool uinput_here() {
  return access("/dev/uinput", F_OK) == 0;
}

// Waits until the file holds `text`.
bool wait_for_text(const std::string& path, const std::string& text,
                   std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (test_support::file_text(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A touch at a, moved to b, lifted: the model sends a sample every 10 ms while it is down.
void touch(FarEnd& far_end, uint16_t ax, uint16_t ay, uint16_t bx, uint16_t by) {
  far_end.with_controller([&](devices::TouchController& c) { c.touch_down(ax, ay); });
  std::this_thread::sleep_for(100ms);
  far_end.with_controller([&](devices::TouchController& c) { c.touch_move(bx, by); });
  std::this_thread::sleep_for(100ms);
  far_end.with_controller([](devices::TouchController& c) { c.touch_up(); });
  std::this_thread::sleep_for(100ms);
}

TEST(HostTouchattach, RecordsCalibratedTouchesReloadsOnHangupAndEndsOnTerm) {
  test_support::WorkDir dir;
  FarEnd far_end;
  ASSERT_FALSE(far_end.slave().empty());
  const std::string calibration = (dir.path() / "calibration").string();
  const std::string recording = (dir.path() / "touch.evemu").string();
  std::ofstream(calibration) << "1 0 0 0 1 0\n";
  Child touchattach({TOUCHATTACH, "--port", far_end.slave(), "--calibration", calibration,
                     "--record", recording, "--panel-size", "256x128"});
  ASSERT_TRUE(wait_for_text(recording, "Waiting for events")) << "no recording began";
  EXPECT_EQ(far_end.commands(),
            "IQR"
            "Q"
            "VCSA");

  touch(far_end, 100, 100, 200, 300);
  ASSERT_TRUE(wait_for_text(recording, "BTN_TOUCH            0"));
  std::ofstream(calibration) << "0.5 0 0 0 0.5 0\n";
  kill(touchattach.pid(), SIGHUP);
  // The recording says when the new calibration took over.
  ASSERT_TRUE(wait_for_text(recording, "# calibration reloaded from " + calibration + "\n"));
  touch(far_end, 100, 100, 200, 300);
  std::this_thread::sleep_for(200ms);
  kill(touchattach.pid(), SIGTERM);
  const host_harness::Outcome outcome = touchattach.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.err;

  EXPECT_EQ(attach_test::events_of(attach_test::frames_of(test_support::file_text(recording))),
            (std::vector<std::string>{
                "MT_TRACKING_ID 0, MT_X 100, MT_Y 100, BTN_TOUCH 1, X 100, Y 100",
                "MT_X 200, MT_Y 300, X 200, Y 300",
                "MT_TRACKING_ID -1, BTN_TOUCH 0",
                "MT_TRACKING_ID 1, MT_X 50, MT_Y 50, BTN_TOUCH 1, X 50, Y 50",
                "MT_X 100, MT_Y 150, X 100, Y 150",
                "MT_TRACKING_ID -1, BTN_TOUCH 0",
            }));
  EXPECT_NE(outcome.err.find("touchattach: controller found on COM1: version 2.35, range 1024 x "
                             "1024\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("touchattach: calibration reloaded from " + calibration + "\n"),
            std::string::npos)
      << outcome.err;
  if (!uinput_here()) {
    EXPECT_NE(outcome.err.find("/dev/uinput is missing: load the uinput module"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("the events are only recorded"), std::string::npos);
  }
}

// The adapter pulled out mid-touch: the touch is released (an hour's --release-after cannot),
// the device stays, and the controller that comes back where the port was (a link moved to a
// new pseudo-terminal) is identified afresh and its touches go on with the next tracking id.
TEST(HostTouchattach, ALostPortReleasesTheTouchAndComesBackWithANewHandshake) {
  test_support::WorkDir dir;
  auto first = std::make_unique<FarEnd>();
  const std::string port = (dir.path() / "port").string();
  std::filesystem::create_symlink(first->slave(), port);
  const std::string recording = (dir.path() / "touch.evemu").string();
  Child touchattach(
      {TOUCHATTACH, "--port", port, "--record", recording, "--release-after", "3600000"});
  ASSERT_TRUE(wait_for_text(recording, "Waiting for events"));
  first->with_controller([](devices::TouchController& c) { c.touch_down(100, 100); });
  ASSERT_TRUE(wait_for_text(recording, "BTN_TOUCH            1"));
  first->unplug();
  ASSERT_TRUE(wait_for_text(recording, "BTN_TOUCH            0"));

  FarEnd second;
  std::filesystem::remove(port);
  std::filesystem::create_symlink(second.slave(), port);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (second.commands() !=
             "IQR"
             "Q"
             "VCSA" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(second.commands(),
            "IQR"
            "Q"
            "VCSA");
  std::this_thread::sleep_for(200ms);
  touch(second, 300, 300, 400, 400);
  kill(touchattach.pid(), SIGTERM);
  const host_harness::Outcome outcome = touchattach.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(attach_test::events_of(attach_test::frames_of(test_support::file_text(recording))),
            (std::vector<std::string>{
                "MT_TRACKING_ID 0, MT_X 100, MT_Y 100, BTN_TOUCH 1, X 100, Y 100",
                "MT_TRACKING_ID -1, BTN_TOUCH 0",
                "MT_TRACKING_ID 1, MT_X 300, MT_Y 300, BTN_TOUCH 1, X 300, Y 300",
                "MT_X 400, MT_Y 400, X 400, Y 400",
                "MT_TRACKING_ID -1, BTN_TOUCH 0",
            }));
  for (const std::string& line :
       {std::string("touchattach: COM1 ") + port + ": device lost\n",
        std::string("touchattach: controller lost on COM1: the input device stays"),
        std::string("touchattach: controller back on COM1: version 2.35\n")})
    EXPECT_NE(outcome.err.find(line), std::string::npos) << line << "\n" << outcome.err;
}

TEST(HostTouchattach, WithoutUinputAndWithoutARecordingItSaysHowToFixItAndEnds) {
  if (uinput_here()) GTEST_SKIP() << "this machine has /dev/uinput";
  FarEnd far_end;
  const host_harness::Outcome outcome =
      host_harness::run_to_end({TOUCHATTACH, "--port", far_end.slave()});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err,
            "touchattach: /dev/uinput is missing: load the uinput module (sudo modprobe uinput; "
            "to load it at every boot, put a line \"uinput\" in "
            "/etc/modules-load.d/uinput.conf)\n");
  // Nothing was sent to the port: it was never opened.
  EXPECT_EQ(far_end.commands(), "");
}

// Without hardware: a session recorded by touchtest, played through touchattach by a replay:
// port, brings its strokes (the good panel's six, each put down and lifted); the built-in
// controller, which nothing touches in a console program, brings the device alone.
TEST(HostTouchattach, AReplayedSessionBringsItsTouchesTheBuiltInControllerNone) {
  struct Row {
    std::string port;
    size_t touches;
  };
  const Row rows[] = {
      {"replay:" + std::string(TB_SOURCE_DIR) + "/docs/examples/panel-good.txt", 6},
      {"controller", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.port);
    test_support::WorkDir dir;
    const std::string recording = (dir.path() / "touch.evemu").string();
    Child touchattach({TOUCHATTACH, "--port", row.port, "--record", recording});
    ASSERT_TRUE(wait_for_text(recording, "Waiting for events")) << "no recording began";
    const auto lifted = [&] {
      size_t n = 0;
      for (const std::string& f :
           attach_test::events_of(attach_test::frames_of(test_support::file_text(recording))))
        n += f == "MT_TRACKING_ID -1, BTN_TOUCH 0";
      return n;
    };
    // The session's strokes end 8 s after its start; a little longer for the one that brings
    // none.
    const auto deadline = std::chrono::steady_clock::now() + (row.touches > 0 ? 60s : 3s);
    while (lifted() < row.touches && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    if (row.touches == 0) std::this_thread::sleep_for(3s);
    kill(touchattach.pid(), SIGINT);
    const host_harness::Outcome outcome = touchattach.finish();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const auto frames =
        attach_test::events_of(attach_test::frames_of(test_support::file_text(recording)));
    size_t down = 0;
    for (const std::string& f : frames) down += f.find("BTN_TOUCH 1") != std::string::npos;
    EXPECT_EQ(down, row.touches) << testing::PrintToString(frames);
    EXPECT_EQ(lifted(), row.touches);
    EXPECT_NE(outcome.err.find("controller found on COM1: version"), std::string::npos)
        << outcome.err;
  }
}

TEST(HostTouchattach, HelpVersionAndABadCommandLine) {
  const auto help = host_harness::run_to_end({TOUCHATTACH, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: touchattach [OPTION]...\n", 0), 0u);
  const auto version = host_harness::run_to_end({TOUCHATTACH, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("touchattach ", 0), 0u);
  const auto bad = host_harness::run_to_end({TOUCHATTACH, "--release-after", "soon"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "touchattach: --release-after wants milliseconds from 1 to 3600000, not \"soon\"; "
            "usage: touchattach [OPTION]... (touchattach --help lists them)\n");
}

}  // namespace
