// touchtest on the host: a window under a private X server, the controller model on the far
// end of a pseudo-terminal named as COM1. The screen is read back from F12's screenshots.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/far_end.h"
#include "tests/support/host_test.h"
#include "tests/support/png_file.h"
#include "tests/support/process.h"
#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;
using namespace host_harness;

class HostTouchtest : public HostTest {
 protected:
  // Standard input is /dev/null, as when the program is started from a desktop launcher.
  void start(const std::string& com1, const Options& options = {}) {
    touchtest_ = std::make_unique<Program>(
        TOUCHTEST, display(), std::vector<std::string>{"PC_COM1=" + com1, "PC_COM2="}, options);
    ASSERT_GT(touchtest_->pid(), 0);
    ASSERT_TRUE(touchtest_->find_window()) << "no window";
  }
  // Takes screenshots until row 2 shows the text at the column, or the time is up; returns
  // the last reading of that many cells.
  std::string wait_for_text(int column, const std::string& text) {
    return touchtest_->wait_for_text(2, column, text);
  }
  const sim::ScreenShot& last() const { return touchtest_->shot(); }

  std::unique_ptr<Program> touchtest_;
};

TEST_F(HostTouchtest, FindsTheControllerOnAPseudoTerminalAndEndsOnEsc) {
  PtyDevice controller(PTY_DEVICE, "controller");
  ASSERT_FALSE(controller.slave().empty());
  start(controller.slave());
  // The ranges are the last thing the status line shows.
  EXPECT_EQ(wait_for_text(53, "X=1024 Y=1024"), "X=1024 Y=1024");
  EXPECT_EQ(last().text(2, 2, 20), "COM 1  Controller OK");
  EXPECT_EQ(last().text(2, 36, 8), "Ver 2.35");
  touchtest_->key("Escape");
  EXPECT_EQ(touchtest_->wait_exit(), 0);
}

TEST_F(HostTouchtest, FOpensTheFreeDrawingScreenAndOBringsTheTestScreenBack) {
  start("controller");
  ASSERT_EQ(wait_for_text(53, "X=1024 Y=1024"), "X=1024 Y=1024");
  touchtest_->x({"type", "f"});
  // The free-drawing screen: no status line, no legend, a white frame at the screen's edge.
  EXPECT_EQ(wait_for_text(2, std::string(78, ' ')), std::string(78, ' '));
  EXPECT_EQ(last().pixel(0, 0), 15);
  EXPECT_EQ(last().pixel(639, 479), 15);
  EXPECT_EQ(last().pixel(560, 240), 0);
  touchtest_->x({"type", "o"});
  EXPECT_EQ(wait_for_text(53, "X=1024 Y=1024"), "X=1024 Y=1024");
  EXPECT_EQ(last().text(2, 2, 20), "COM 1  Controller OK");
  EXPECT_EQ(last().text(14, 74, 4), "Line");
  EXPECT_EQ(last().colour_at_cell(14, 74), 14);
  touchtest_->key("Escape");
  EXPECT_EQ(touchtest_->wait_exit(), 0);
}

TEST_F(HostTouchtest, WithoutTsDefAndWithoutATerminalItStillRuns) {
  // The message's key comes from the end of standard input; the window's keys are still the
  // program's to read.
  Options options;
  options.ts_def.reset();
  start("controller", options);
  EXPECT_EQ(wait_for_text(53, "X=1024 Y=1024"), "X=1024 Y=1024");
  // Two more screenshots: the program has gone round its loop, reading its keys, since.
  Png png;
  EXPECT_TRUE(touchtest_->window().screenshot(png) && touchtest_->window().screenshot(png));
  EXPECT_EQ(wait_for_exit(touchtest_->pid(), std::chrono::milliseconds(0)), -1)
      << "ended by itself";
  touchtest_->key("Escape");
  EXPECT_EQ(touchtest_->wait_exit(), 0);
  EXPECT_FALSE(fs::exists(touchtest_->dir() / "ts.def")) << "never created";
}

TEST_F(HostTouchtest, SilentFarEndShowsTheErrorScreen) {
  PtyDevice silent(PTY_DEVICE, "silent");
  ASSERT_FALSE(silent.slave().empty());
  start(silent.slave());
  EXPECT_EQ(wait_for_text(2, "Controller Error !"), "Controller Error !");
  touchtest_->key("Escape");
  EXPECT_EQ(touchtest_->wait_exit(), 0);
}

}  // namespace

namespace {

// --directory: the directory is made and worked in, while a file named relative to where the
// program was started stays there.
TEST_F(HostTouchtest, DirectoryIsMadeAndFilesNamedBeforeStayWhereTheyWereMeant) {
  Options options;
  options.args = {"--directory", "bench/one", "--capture", "session.tbcap"};
  // Its screenshots go to the directory it works in, where this harness does not look: the
  // window is the sign that it runs.
  start("controller", options);
  touchtest_->key("Escape");
  EXPECT_EQ(touchtest_->wait_exit(), 0);
  EXPECT_TRUE(fs::is_directory(touchtest_->dir() / "bench/one"));
  EXPECT_TRUE(fs::exists(touchtest_->dir() / "session.tbcap"));
  EXPECT_FALSE(fs::exists(touchtest_->dir() / "bench/one/session.tbcap"));
}

}  // namespace
