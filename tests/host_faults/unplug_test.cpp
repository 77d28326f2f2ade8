// The adapter pulled out in the middle of a stroke, and a new one put in its place: touchtest
// says once that the device is lost, and shows it in the window's title while it lasts, idles
// meanwhile, and Reset finds the controller again.
// COM1 is named through a symlink, as a udev rule names an adapter, so that the new far end
// takes the same path.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/support/far_end.h"
#include "tests/support/host_test.h"
#include "tests/support/program.h"

namespace host_faults {
namespace {

namespace fs = std::filesystem;
using namespace host_harness;
using namespace std::chrono_literals;

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Points the link at target in one step, as udev does.
void point_link(const fs::path& link, const std::string& target) {
  const fs::path next = link.string() + ".new";
  fs::remove(next);
  fs::create_symlink(target, next);
  fs::rename(next, link);
}

using Unplug = HostTest;

TEST_F(Unplug, LostMidStrokeSaidOnceThenResetFindsTheNewFarEnd) {
  const fs::path com1 = scratch_ / "com1";
  auto first = std::make_unique<FarEnd>();
  ASSERT_FALSE(first->slave().empty());
  point_link(com1, first->slave());
  Program touchtest(TOUCHTEST, display(), {"PC_COM1=" + com1.string(), "PC_COM2="});
  ASSERT_TRUE(touchtest.find_window());
  ASSERT_EQ(touchtest.wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK");

  // A finger on the panel: a report every 10 ms, until the master goes.
  first->with_controller([](devices::TouchController& c) { c.touch_down(100, 100); });
  std::this_thread::sleep_for(150ms);
  first->with_controller([](devices::TouchController& c) { c.touch_move(400, 300); });
  std::this_thread::sleep_for(150ms);
  const auto unplugged = std::chrono::steady_clock::now();
  first->unplug();
  auto title = [&] { return touchtest.x({"getwindowname", touchtest.window().id()}); };
  const std::string lost_title = "touchtest: COM1 " + com1.string() + ": device lost\n";
  EXPECT_TRUE(wait_until([&] { return title() == lost_title; })) << title();
  // How long the title took, for the record (the window looks at the line in every pump, and
  // the pumps are at most 100 ms apart); not a limit: a loaded machine may take longer.
  RecordProperty("title_after_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - unplugged)
                                      .count()));
  const std::string lost = "touchtest: COM1 " + com1.string() + ": device lost\n";
  ASSERT_TRUE(touchtest.wait_for_stderr(lost)) << touchtest.stderr_text();

  // How little CPU it takes while the device is gone: bench/lost_device.

  // Reset with nothing there: no controller on either port.
  touchtest.key("r");
  EXPECT_EQ(touchtest.wait_for_text(2, 2, "Controller Error !"), "Controller Error !");
  EXPECT_EQ(title(), lost_title) << "still gone after R";

  // A new adapter at the same path; the error screen's retry opens it.
  FarEnd second;
  ASSERT_FALSE(second.slave().empty());
  point_link(com1, second.slave());
  touchtest.key("r");
  EXPECT_EQ(touchtest.wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK");
  EXPECT_EQ(second.commands(), "IQRQVCSA");
  EXPECT_TRUE(wait_until([&] { return title() == "touchtest: COM1 " + com1.string() + "\n"; }))
      << title();

  const std::string said = touchtest.stderr_text();
  EXPECT_EQ(count_of(said, lost), 1u) << said;
  EXPECT_EQ(count_of(said, "touchtest: COM1 " + com1.string() + ": device back\n"), 1u) << said;
  touchtest.key("Escape");
  EXPECT_EQ(touchtest.wait_exit(), 0);
}

// The adapter pulled out while the error screen shows: the port is released there, so R's
// search finds it lost; the title follows the port, and the screen keeps "Controller Error !"
// through every change of the title, until R finds a controller.
TEST_F(Unplug, TheErrorScreenKeepsItsTextWhileTheTitleFollowsThePort) {
  const fs::path com1 = scratch_ / "com1";
  auto silent = std::make_unique<FarEnd>(devices::TouchController::Settings{.silent = true});
  ASSERT_FALSE(silent->slave().empty());
  point_link(com1, silent->slave());
  Program touchtest(TOUCHTEST, display(), {"PC_COM1=" + com1.string(), "PC_COM2="});
  ASSERT_TRUE(touchtest.find_window());
  ASSERT_EQ(touchtest.wait_for_text(2, 2, "Controller Error !"), "Controller Error !");
  auto title = [&] { return touchtest.x({"getwindowname", touchtest.window().id()}); };
  const std::string named = "touchtest: COM1 " + com1.string() + "\n";
  const std::string lost = "touchtest: COM1 " + com1.string() + ": device lost\n";
  EXPECT_EQ(title(), named);

  silent->unplug();
  touchtest.key("r");
  EXPECT_TRUE(touchtest.wait_for_stderr("touchtest: COM1 " + com1.string() + ": device lost\n"));
  EXPECT_TRUE(wait_until([&] { return title() == lost; })) << title();
  EXPECT_EQ(touchtest.wait_for_text(2, 2, "Controller Error !"), "Controller Error !");
  touchtest.key("r");
  EXPECT_EQ(touchtest.wait_for_text(2, 2, "Controller Error !"), "Controller Error !");
  EXPECT_EQ(title(), lost) << "still gone after a second R";

  FarEnd controller;
  ASSERT_FALSE(controller.slave().empty());
  point_link(com1, controller.slave());
  touchtest.key("r");
  EXPECT_EQ(touchtest.wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK");
  EXPECT_TRUE(wait_until([&] { return title() == named; })) << title();
  touchtest.key("Escape");
  EXPECT_EQ(touchtest.wait_exit(), 0);
}

}  // namespace
}  // namespace host_faults
