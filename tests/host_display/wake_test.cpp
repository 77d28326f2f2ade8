// The window's wake-up, in this process on a private X server: it is taken only while the
// window is open (the program then waits in the window, not on the terminal), and it ends a
// wait from another thread however many came before the wait took them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "host/window/window.h"
#include "platform/video.h"
#include "tests/support/host_test.h"

namespace host_harness {
namespace {

class WindowWake : public HostTest {};

TEST_F(WindowWake, IsTakenWhileTheWindowIsOpenAndEndsAWaitFromAnotherThread) {
  setenv("DISPLAY", display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  pc::VideoAdapter video(pc::Adapter::vga);
  {
    host::Window window(video);
    EXPECT_FALSE(window.wake()) << "no window yet";
    video.set_mode(18);
    window.pump();
    ASSERT_TRUE(window.is_open());
    // Many wake-ups before a wait; the wait takes them all.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(window.wake());
    window.wait(20000);
    // The first frame presented: from now on a wait is not cut short by a frame due.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    window.pump();
    // A wait that a wake-up from another thread ends; without it each round would take the
    // wait's minute, and the test would run past its time limit.
    for (int round = 0; round < 3; ++round) {
      std::atomic<bool> returned{false};
      std::thread waker([&] {
        while (!returned) {
          window.wake();
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
      window.wait(60000);
      returned = true;
      waker.join();
    }
    video.set_mode(-1);
    window.pump();
    EXPECT_FALSE(window.is_open());
    EXPECT_FALSE(window.wake()) << "the window is closed";
  }
}

}  // namespace
}  // namespace host_harness
