// The window under a private X server: F12 saves the screen as an indexed PNG equal to the
// adapter memory, keys typed in the window reach the program (F12 does not), and SIGTERM ends
// the program normally.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/video.h"
#include "tests/host_window/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Png {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> palette;  // 0xRRGGBB
  std::vector<uint8_t> pixels;    // one index per byte
};

bool read_png(const fs::path& path, Png& out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) png_error(png, "not indexed");
  png_set_packing(png);
  out.width = static_cast<int>(png_get_image_width(png, info));
  out.height = static_cast<int>(png_get_image_height(png, info));
  png_colorp colours = nullptr;
  int count = 0;
  png_get_PLTE(png, info, &colours, &count);
  for (int i = 0; i < count; ++i)
    out.palette.push_back(uint32_t{colours[i].red} << 16 | colours[i].green << 8 | colours[i].blue);
  png_read_update_info(png, info);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    png_read_row(png, &out.pixels[size_t(y) * out.width], nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Polls until the condition holds or the time is up.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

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
  EXPECT_TRUE(eventually([&] { return fs::exists(shot); })) << "no screenshot";
  Png png;
  if (fs::exists(shot) && read_png(shot, png)) {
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
