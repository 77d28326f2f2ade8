// The window under a private X server: F12 saves the screen as an indexed PNG equal to the
// adapter memory, keys typed in the window reach the program (F12 does not), and SIGTERM ends
// the program normally.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/video.h"
#include "tests/host_window/xvfb.h"
#include "tests/support/host_screen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using host_screen::eventually;
using host_screen::Png;
using host_screen::read_png;
using host_screen::slurp;

TEST(HostWindow, ScreenshotKeysAndQuit) {
  const std::string xdotool = xvfb::find_program("xdotool");
  if (xvfb::find_program("Xvfb").empty() || xdotool.empty())
    GTEST_SKIP() << "Xvfb or xdotool is not installed (apt-get install xvfb xdotool)";
  xvfb::Server server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";

  char dir_template[] = "/tmp/host_window_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const fs::path dir = dir_template;
  const std::vector<std::string> env = {"DISPLAY=" + server.display(), "SDL_VIDEODRIVER=x11",
                                        "PC_COM1=", "PC_COM2=", "PC_VIDEO="};
  const pid_t probe = xvfb::spawn({WINDOW_PROBE}, env, dir);
  ASSERT_GT(probe, 0);
  const std::vector<std::string> x_env = {"DISPLAY=" + server.display()};

  std::string window;
  EXPECT_TRUE(eventually([&] {
    window = xvfb::run({xdotool, "search", "--onlyvisible", "--pid", std::to_string(probe)}, x_env);
    return !window.empty() && fs::exists(dir / "adapter.raw");
  })) << "no window";
  window = window.substr(0, window.find('\n'));
  xvfb::run({xdotool, "windowfocus", "--sync", window}, x_env);
  xvfb::run({xdotool, "key", "F12"}, x_env);

  const fs::path shot = dir / "screen-0001.png";
  // The file appears before it is whole: read it until it reads.
  Png png;
  if (eventually([&] { return read_png(shot, png); })) {
    EXPECT_EQ(png.width, 640);
    EXPECT_EQ(png.height, 480);
    EXPECT_EQ(png.palette, std::vector<uint32_t>(pc::palette_rgb.begin(), pc::palette_rgb.end()));
    const std::string memory = slurp(dir / "adapter.raw");
    EXPECT_TRUE(png.pixels == std::vector<uint8_t>(memory.begin(), memory.end()))
        << "the PNG differs from the adapter memory";
  } else {
    ADD_FAILURE() << "cannot read " << shot;
  }

  xvfb::run({xdotool, "type", "--delay", "20", "q+"}, x_env);
  xvfb::run({xdotool, "key", "Up"}, x_env);
  EXPECT_TRUE(eventually([&] { return slurp(dir / "keys.txt").size() >= 4; }));
  EXPECT_EQ(slurp(dir / "keys.txt"), std::string("q+\0\x48", 4))
      << "F12 must not reach the program";

  kill(probe, SIGTERM);
  EXPECT_EQ(xvfb::wait_for_exit(probe, 20s), 0);
  fs::remove_all(dir);
}

}  // namespace
