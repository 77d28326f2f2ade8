// A key that is already held down when touchtest's window gains the keyboard (the Esc or the
// Enter that started it, a key held while another window had the focus) is no key press: it
// does nothing, also when it repeats, until it has been let go and pressed again.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/host_test.h"
#include "tests/support/process.h"
#include "tests/support/program.h"

// Last: Xlib's macros (None, Status, ...) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace host_faults {
namespace {

using namespace host_harness;
using namespace std::chrono_literals;

// Gives the keyboard to nobody, or to the window.
bool set_focus(const std::string& display, unsigned long window) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  XSetInputFocus(x, window == 0 ? None : window, RevertToNone, CurrentTime);
  XSync(x, False);
  XCloseDisplay(x);
  return true;
}

TEST_F(HostTest, AKeyHeldWhenTheWindowGainsTheKeyboardIsNoKeyPress) {
  Program touchtest(TOUCHTEST, display(), {"PC_COM1=controller", "PC_COM2="});
  ASSERT_TRUE(touchtest.find_window());
  ASSERT_EQ(touchtest.wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK");
  const unsigned long window = std::stoul(touchtest.window().id());

  ASSERT_TRUE(set_focus(display(), 0));
  touchtest.x({"keydown", "Escape"});
  ASSERT_TRUE(set_focus(display(), window));
  // Held for a while: the key repeats.
  std::this_thread::sleep_for(1s);
  touchtest.x({"keyup", "Escape"});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(wait_for_exit(touchtest.pid(), 0ms), -1) << "the held Esc ended the program\n"
                                                     << touchtest.stderr_text();

  // Let go and pressed again, it is a key press.
  touchtest.key("Escape");
  EXPECT_EQ(touchtest.wait_exit(), 0);
}

}  // namespace
}  // namespace host_faults
