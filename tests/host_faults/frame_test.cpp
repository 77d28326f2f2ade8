// The window presents a frame only when the program polls or waits, never from inside a
// write: a trace drawn and then its coordinates written reach the screen in one frame, not
// the trace first and the coordinates a refresh later. Frames are counted by a wrapper around
// SDL_UpdateWindowSurfaceRects, which the window's call resolves to in this test program.

#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "host/window/window_screen.h"
#include "tests/support/host_test.h"
#include "tests/support/program.h"

namespace {

std::atomic<int> frames_presented{0};

}  // namespace

extern "C" int SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int count) {
  using Present = int (*)(SDL_Window*, const SDL_Rect*, int);
  static const auto real =
      reinterpret_cast<Present>(dlsym(RTLD_NEXT, "SDL_UpdateWindowSurfaceRects"));
  const int result = real(window, rects, count);
  ++frames_presented;
  return result;
}

namespace host_faults {
namespace {

namespace fs = std::filesystem;
using namespace host_harness;
using namespace std::chrono_literals;

using PresentedFrames = HostTest;

TEST_F(PresentedFrames, TextWrittenAfterADrawingComesInTheSameFrame) {
  setenv("DISPLAY", display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("PC_COM1", "", 1);
  setenv("PC_COM2", "", 1);
  setenv("PC_VIDEO", "", 1);
  setenv("PC_CAPTURE", "", 1);
  host::WindowPc machine;
  pc::Pc& pc = machine.pc();
  pc.video.set_mode(pc::mode_vga_graphics);
  ASSERT_TRUE(wait_until([&] {
    pc.console.idle(10);
    return frames_presented > 0;
  })) << "the window showed nothing";

  // Long enough since the last frame that the next chance presents one.
  std::this_thread::sleep_for(50ms);
  const int before = frames_presented;
  for (int x = 100; x < 200; ++x) pc.video.plot(x, 200, 14);
  pc.video.set_cursor({2, 67});
  pc.console.write("X= 100 Y= 200");
  EXPECT_EQ(frames_presented, before) << "a frame between the trace and its coordinates";
  pc.console.key_waiting();
  EXPECT_EQ(frames_presented, before + 1);
  pc.video.set_mode(pc::mode_default);
}

}  // namespace
}  // namespace host_faults
