// The window under a private X server: F12 saves the screen as an indexed PNG equal to the
// adapter memory, keys typed in the window reach the program (F12 does not), and SIGTERM ends
// the program normally.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/video.h"
#include "tests/support/host_test.h"
#include "tests/support/png_file.h"
#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;
using namespace host_harness;

using HostWindow = HostTest;

TEST_F(HostWindow, ScreenshotKeysAndQuit) {
  Options options;
  options.ts_def.reset();
  Program probe(WINDOW_PROBE, display(), {"PC_COM1=", "PC_COM2="}, options);
  ASSERT_GT(probe.pid(), 0);
  const fs::path dir = probe.dir();

  EXPECT_TRUE(probe.find_window() && wait_until([&] { return fs::exists(dir / "adapter.raw"); }))
      << "no window";

  Png png;
  if (probe.window().screenshot(png)) {
    EXPECT_EQ(png.width, 640);
    EXPECT_EQ(png.height, 480);
    EXPECT_EQ(png.palette, std::vector<uint32_t>(pc::palette_rgb.begin(), pc::palette_rgb.end()));
    const std::string memory = slurp(dir / "adapter.raw");
    EXPECT_TRUE(png.pixels == std::vector<uint8_t>(memory.begin(), memory.end()))
        << "the PNG differs from the adapter memory";
  } else {
    ADD_FAILURE() << "cannot read " << dir / "screen-0001.png";
  }

  probe.x({"type", "--delay", "20", "q+"});
  probe.key("Up");
  EXPECT_TRUE(wait_until([&] { return slurp(dir / "keys.txt").size() >= 4; }));
  EXPECT_EQ(slurp(dir / "keys.txt"), std::string("q+\0\x48", 4))
      << "F12 must not reach the program";

  EXPECT_EQ(probe.end(), 0);
}

}  // namespace
