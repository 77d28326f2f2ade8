// touchtest's window under a private X server: its title names the ports and, for one that
// could not be opened, why; Alt+Enter and F11 switch full screen, where the picture is shown
// at a whole multiple of its size, centred on black, and the keys never reach the program.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/window/window_title.h"
#include "tests/support/far_end.h"
#include "tests/support/file_text.h"
#include "tests/support/host_test.h"
#include "tests/support/program.h"
#include "tests/support/wait.h"

// Last: Xlib's macros (None, Status, Bool, ...) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace host_harness {
namespace {

namespace fs = std::filesystem;

using host::PortEntry;
using Kind = PortEntry::Kind;

TEST(WindowTitle, NamesThePortsAndWhatIsBehindThem) {
  struct Row {
    PortEntry com1, com2;
    std::string failure1, failure2;
    std::string title;
  };
  const std::string denied =
      "COM1 /dev/ttyUSB0: permission denied; add yourself to the dialout group with \"sudo "
      "usermod -aG dialout $USER\", then log in again";
  const Row rows[] = {
      {{Kind::device, "/dev/ttyUSB0"}, {Kind::none, ""}, "", "", "touchtest: COM1 /dev/ttyUSB0"},
      {{Kind::device, "/dev/ttyUSB0"},
       {Kind::builtin, "controller"},
       "",
       "",
       "touchtest: COM1 /dev/ttyUSB0, COM2 controller"},
      {{Kind::none, ""},
       {Kind::replay, "session.txt"},
       "",
       "",
       "touchtest: COM2 session.txt (replay)"},
      {{Kind::device, "/dev/ttyUSB0"},
       {Kind::none, ""},
       denied,
       "",
       "touchtest: COM1 /dev/ttyUSB0: permission denied"},
      {{Kind::device, "/dev/ttyUSB0"},
       {Kind::device, "/dev/ttyS1"},
       denied,
       "COM2 /dev/ttyS1: the system console, not used as a serial port",
       "touchtest: COM1 /dev/ttyUSB0: permission denied, COM2 /dev/ttyS1: the system console, "
       "not used as a serial port"},
      {{Kind::replay, "gone.txt"},
       {Kind::none, ""},
       "COM1 replay:gone.txt: No such file or directory",
       "",
       "touchtest: COM1 replay:gone.txt: No such file or directory"},
      {{Kind::none, ""}, {Kind::none, ""}, "", "", "touchtest: no ports"},
  };
  for (const Row& row : rows) {
    const PortEntry com[2] = {row.com1, row.com2};
    const std::string failures[2] = {row.failure1, row.failure2};
    EXPECT_EQ(host::window_title("touchtest", com, failures), row.title);
  }
}

struct Geometry {
  int x = -1, y = -1, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

class HostWindow : public HostTest {
 protected:
  Geometry geometry(const Program& program) {
    std::istringstream lines(program.x({"getwindowgeometry", "--shell", program.window().id()}));
    Geometry g;
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (name == "X") g.x = value;
      if (name == "Y") g.y = value;
      if (name == "WIDTH") g.width = value;
      if (name == "HEIGHT") g.height = value;
    }
    return g;
  }

  // The screen's pixels in a rectangle, 0xRRGGBB, row by row.
  std::vector<uint32_t> grab(int x, int y, int width, int height) {
    std::vector<uint32_t> pixels;
    Display* x_display = XOpenDisplay(display().c_str());
    if (x_display == nullptr) return pixels;
    XImage* image =
        XGetImage(x_display, DefaultRootWindow(x_display), x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image != nullptr) {
      pixels.reserve(static_cast<size_t>(width) * height);
      for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
          pixels.push_back(static_cast<uint32_t>(XGetPixel(image, column, row)) & 0xFFFFFF);
      XDestroyImage(image);
    }
    XCloseDisplay(x_display);
    return pixels;
  }

  static constexpr Geometry screen{0, 0, 1280, 1024};  // xvfb::Server's
};

// touchtest at --scale 1: 640 x 480. In full screen the picture is twice that, 1280 x 960,
// with 32 rows of black above and below.
bool shows_picture_doubled_and_centred(const std::vector<uint32_t>& screen_pixels,
                                       const std::vector<uint32_t>& picture) {
  if (screen_pixels.size() != 1280u * 1024 || picture.size() != 640u * 480) return false;
  for (int y = 0; y < 1024; ++y) {
    for (int x = 0; x < 1280; ++x) {
      const bool inside = y >= 32 && y < 32 + 960;
      const uint32_t expected =
          inside ? picture[static_cast<size_t>((y - 32) / 2) * 640 + x / 2] : 0;
      if (screen_pixels[static_cast<size_t>(y) * 1280 + x] != expected) return false;
    }
  }
  return true;
}

TEST_F(HostWindow, AltEnterAndF11SwitchFullScreenAndNeverReachTheProgram) {
  Options options;
  options.args = {"--com1", "controller", "--com2", "", "--scale", "1"};
  Program touchtest(TOUCHTEST, display(), {}, options);
  ASSERT_TRUE(touchtest.find_window());
  ASSERT_EQ(touchtest.wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK");
  const Geometry windowed = geometry(touchtest);
  ASSERT_EQ(windowed.width, 640);
  ASSERT_EQ(windowed.height, 480);
  std::vector<uint32_t> picture;
  ASSERT_TRUE(wait_until([&] {
    picture = grab(windowed.x, windowed.y, 640, 480);
    return picture.size() == 640u * 480 && picture != std::vector<uint32_t>(picture.size(), 0);
  }));

  for (const char* key : {"F11", "alt+Return"}) {
    SCOPED_TRACE(key);
    touchtest.key(key);
    EXPECT_TRUE(wait_until([&] { return geometry(touchtest) == screen; }))
        << geometry(touchtest).width << "x" << geometry(touchtest).height;
    EXPECT_TRUE(wait_until(
        [&] { return shows_picture_doubled_and_centred(grab(0, 0, 1280, 1024), picture); }));
    touchtest.key(key);
    EXPECT_TRUE(wait_until([&] { return geometry(touchtest) == windowed; }))
        << geometry(touchtest).width << "x" << geometry(touchtest).height;
  }

  // In the middle of typing a tolerance, an Enter would end the entry: Alt+Enter must not.
  for (const char* key : {"h", "3", "alt+Return", "F11", "4", "alt+KP_Enter", "F11", "Return"})
    touchtest.key(key);
  EXPECT_TRUE(wait_until([&] {
    return test_support::file_text(touchtest.dir() / "ts.def") == "  34  12\n";
  })) << test_support::file_text(touchtest.dir() / "ts.def");
  EXPECT_TRUE(wait_until([&] { return geometry(touchtest) == windowed; }));  // twice on, twice off
  touchtest.key("Escape");
  EXPECT_EQ(touchtest.wait_exit(), 0);
}

// A scale whose window would not fit the 1280 x 1024 screen is cut to the largest that fits,
// and stderr says so; one that fits is taken as asked, without a word.
TEST_F(HostWindow, AScaleTooLargeForTheScreenIsCutToWhatFits) {
  struct Row {
    const char* scale;
    const char* video;
    int width, height;
    std::string said;  // empty: nothing said
  };
  const std::string screen_fits = ", the most that fits the screen (1280 x 1024)";
  const Row rows[] = {
      {"8", "vga", 1280, 960, "touchtest: --scale 8: the window opens at 2" + screen_fits},
      {"3", "vga", 1280, 960, "touchtest: --scale 3: the window opens at 2" + screen_fits},
      {"2", "vga", 1280, 960, ""},
      {"2", "hercules", 720, 348, "touchtest: --scale 2: the window opens at 1" + screen_fits},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.scale) + " " + row.video);
    Options options;
    options.args = {"--com1",  "controller", "--com2",  "",
                    "--scale", row.scale,    "--video", row.video};
    Program touchtest(TOUCHTEST, display(), {}, options);
    ASSERT_TRUE(touchtest.find_window());
    EXPECT_TRUE(wait_until([&] {
      const Geometry g = geometry(touchtest);
      return g.width == row.width && g.height == row.height;
    })) << geometry(touchtest).width
        << "x" << geometry(touchtest).height;
    touchtest.key("Escape");
    EXPECT_EQ(touchtest.wait_exit(), 0);
    if (row.said.empty()) {
      EXPECT_EQ(touchtest.stderr_text().find("--scale"), std::string::npos)
          << touchtest.stderr_text();
    } else {
      EXPECT_NE(touchtest.stderr_text().find(row.said + "\n"), std::string::npos)
          << touchtest.stderr_text();
    }
  }
}

TEST_F(HostWindow, FullscreenStartsInFullScreen) {
  Options options;
  options.args = {"--com1", "controller", "--com2", "", "--scale", "1", "--fullscreen"};
  Program touchtest(TOUCHTEST, display(), {}, options);
  ASSERT_TRUE(touchtest.find_window());
  EXPECT_TRUE(wait_until([&] { return geometry(touchtest) == screen; }));
  touchtest.key("F11");
  EXPECT_TRUE(wait_until([&] {
    const Geometry g = geometry(touchtest);
    return g.width == 640 && g.height == 480;
  }));
  touchtest.key("Escape");
  EXPECT_EQ(touchtest.wait_exit(), 0);
}

// Started from a desktop menu, the user sees no terminal: the title says why the screen says
// "Controller Error !".
TEST_F(HostWindow, TitleSaysWhyNoControllerAnswered) {
  FarEnd far;
  ASSERT_FALSE(far.slave().empty());
  // The program runs as nobody; the device stays root's alone.
  ASSERT_EQ(chmod(far.slave().c_str(), 0600), 0);
  Options options;
  options.unprivileged = true;
  options.args = {"--com1", far.slave(), "--com2", ""};
  Program touchtest(TOUCHTEST, display(), {}, options);
  ASSERT_TRUE(touchtest.find_window());
  EXPECT_EQ(touchtest.wait_for_text(2, 2, "Controller Error !"), "Controller Error !");
  EXPECT_EQ(touchtest.x({"getwindowname", touchtest.window().id()}),
            "touchtest: COM1 " + far.slave() + ": permission denied\n");
  touchtest.key("Escape");
  EXPECT_EQ(touchtest.wait_exit(), 0);
}

TEST_F(HostWindow, TitleNamesTheBuiltInControllerAndTheReplay) {
  const fs::path capture = scratch_ / "session.txt";
  std::ofstream(capture) << "touchbench-capture 1\n";
  Options options;
  options.args = {"--com1", "controller", "--com2", "replay:" + capture.string()};
  Program touchtest(TOUCHTEST, display(), {}, options);
  ASSERT_TRUE(touchtest.find_window());
  EXPECT_EQ(touchtest.x({"getwindowname", touchtest.window().id()}),
            "touchtest: COM1 controller, COM2 " + capture.string() + " (replay)\n");
  touchtest.key("Escape");
  EXPECT_EQ(touchtest.wait_exit(), 0);
}

}  // namespace
}  // namespace host_harness
