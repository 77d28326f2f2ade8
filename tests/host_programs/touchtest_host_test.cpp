// touchtest on the host: a window under a private X server, the controller model on the far
// end of a pseudo-terminal named as COM1. The screen is read back from F12's screenshots.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/sim/virtual_pc.h"
#include "platform/video.h"
#include "tests/host_window/xvfb.h"
#include "tests/support/host_screen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host_screen::eventually;

// A device model on a new pseudo-terminal; slave() is the path to name as a port.
class PtyDevice {
 public:
  explicit PtyDevice(const std::string& model) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = xvfb::spawn({PTY_DEVICE, model}, {}, {}, fds[1]);
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') slave_ += c;
    close(fds[0]);
  }
  ~PtyDevice() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& slave() const { return slave_; }

 private:
  pid_t pid_ = -1;
  std::string slave_;
};

class HostTouchtest : public ::testing::Test {
 protected:
  void SetUp() override {
    xdotool_ = xvfb::find_program("xdotool");
    if (xvfb::find_program("Xvfb").empty() || xdotool_.empty())
      GTEST_SKIP() << "Xvfb or xdotool is not installed (apt-get install xvfb xdotool)";
    server_ = std::make_unique<xvfb::Server>();
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    char dir_template[] = "/tmp/host_touchtest_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    std::FILE* f = std::fopen((dir_ / "ts.def").c_str(), "w");
    std::fputs("  12  12\n", f);
    std::fclose(f);
    adapter_.set_mode(pc::mode_vga_graphics);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      xvfb::wait_for_exit(pid_, 10s);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Standard input is /dev/null, as when the program is started from a desktop launcher.
  void start(const std::string& com1) {
    pid_ = xvfb::spawn({"/bin/sh", "-c", "exec \"$0\" </dev/null", TOUCHTEST},
                       {"DISPLAY=" + server_->display(), "SDL_VIDEODRIVER=x11", "PC_COM1=" + com1,
                        "PC_COM2=", "PC_VIDEO=", "PC_CAPTURE="},
                       dir_.string());
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(eventually([&] {
      window_ = x({"search", "--onlyvisible", "--pid", std::to_string(pid_)});
      return !window_.empty();
    })) << "no window";
    window_ = window_.substr(0, window_.find('\n'));
    x({"windowfocus", "--sync", window_});
  }

  std::string x(std::vector<std::string> args) {
    args.insert(args.begin(), xdotool_);
    return xvfb::run(args, {"DISPLAY=" + server_->display()});
  }

  // Takes screenshots until row 2 shows the text at the column, or the time is up; returns
  // the last reading of that many cells.
  std::string wait_for_text(int column, const std::string& text) {
    std::string seen;
    eventually(
        [&] {
          std::this_thread::sleep_for(200ms);
          x({"key", "F12"});
          char name[32];
          std::snprintf(name, sizeof name, "screen-%04d.png", ++shots_);
          host_screen::Png png;
          if (!eventually([&] { return host_screen::read_png(dir_ / name, png); }, 5s))
            return false;
          const auto shot = sim::ScreenShot::of_pixels(adapter_, png.pixels);
          seen = shot.text(2, column, static_cast<int>(text.size()));
          last_ = shot;
          return seen == text;
        },
        15s);
    return seen;
  }

  std::string xdotool_;
  std::unique_ptr<xvfb::Server> server_;
  fs::path dir_;
  pid_t pid_ = -1;
  std::string window_;
  int shots_ = 0;
  pc::VideoAdapter adapter_{pc::Adapter::vga};
  sim::ScreenShot last_ = sim::ScreenShot::of_pixels(adapter_, {});
};

TEST_F(HostTouchtest, FindsTheControllerOnAPseudoTerminalAndEndsOnEsc) {
  PtyDevice controller("controller");
  ASSERT_FALSE(controller.slave().empty());
  start(controller.slave());
  // The ranges are the last thing the status line shows.
  EXPECT_EQ(wait_for_text(53, "X=1024 Y=1024"), "X=1024 Y=1024");
  EXPECT_EQ(last_.text(2, 2, 20), "COM 1  Controller OK");
  EXPECT_EQ(last_.text(2, 36, 8), "Ver 2.35");
  x({"key", "Escape"});
  EXPECT_EQ(xvfb::wait_for_exit(pid_, 20s), 0);
  pid_ = -1;
}

TEST_F(HostTouchtest, FOpensTheFreeDrawingScreenAndOBringsTheTestScreenBack) {
  start("controller");
  ASSERT_EQ(wait_for_text(53, "X=1024 Y=1024"), "X=1024 Y=1024");
  x({"type", "f"});
  // The free-drawing screen: no status line, no legend, a white frame at the screen's edge.
  EXPECT_EQ(wait_for_text(2, std::string(78, ' ')), std::string(78, ' '));
  EXPECT_EQ(last_.pixel(0, 0), 15);
  EXPECT_EQ(last_.pixel(639, 479), 15);
  EXPECT_EQ(last_.pixel(560, 240), 0);
  x({"type", "o"});
  EXPECT_EQ(wait_for_text(53, "X=1024 Y=1024"), "X=1024 Y=1024");
  EXPECT_EQ(last_.text(2, 2, 20), "COM 1  Controller OK");
  EXPECT_EQ(last_.text(14, 74, 4), "Line");
  EXPECT_EQ(last_.colour_at_cell(14, 74), 14);
  x({"key", "Escape"});
  EXPECT_EQ(xvfb::wait_for_exit(pid_, 20s), 0);
  pid_ = -1;
}

TEST_F(HostTouchtest, WithoutTsDefAndWithoutATerminalItStillRuns) {
  // The message's key comes from the end of standard input; the window's keys are still the
  // program's to read.
  fs::remove(dir_ / "ts.def");
  start("controller");
  EXPECT_EQ(wait_for_text(53, "X=1024 Y=1024"), "X=1024 Y=1024");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(xvfb::wait_for_exit(pid_, 0ms), -1) << "ended by itself";
  x({"key", "Escape"});
  EXPECT_EQ(xvfb::wait_for_exit(pid_, 20s), 0);
  pid_ = -1;
  EXPECT_FALSE(fs::exists(dir_ / "ts.def")) << "never created";
}

TEST_F(HostTouchtest, SilentFarEndShowsTheErrorScreen) {
  PtyDevice silent("silent");
  ASSERT_FALSE(silent.slave().empty());
  start(silent.slave());
  EXPECT_EQ(wait_for_text(2, "Controller Error !"), "Controller Error !");
  x({"key", "Escape"});
  EXPECT_EQ(xvfb::wait_for_exit(pid_, 20s), 0);
  pid_ = -1;
}

}  // namespace
