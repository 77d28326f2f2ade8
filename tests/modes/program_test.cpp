// Whole-program sessions: touchtest on a virtual PC with a touch controller on COM1, strokes
// and keys at virtual times, the screen read back from shots.

#include <fstream>
#include <sstream>
#include <string>

#include "devices/touch_controller.h"
#include "tests/modes/bench.h"
#include "tests/support/work_dir.h"

namespace touchtest {
namespace {

using namespace std::chrono_literals;
using devices::TouchController;

// With 30 text rows and 80 columns the mode words stand in column 74.
constexpr int word_column = 74;
constexpr int cross_row = 13, line_row = 14, linear_row = 16;

struct Session {
  Session() : ctl(vpc.attach<TouchController>(pc::com1)) {}
  int run() { return run_touchtest(vpc.platform()); }
  int traced(const sim::ScreenShot& shot) const { return shot.count(2, 1, 49, 559, 478); }

  test_support::WorkDir dir{test_support::tolerances_12_12};
  sim::VirtualPc vpc;
  TouchController& ctl;
};

std::string file_text(const char* name) {
  std::ifstream in(name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A Linear stroke that wanders off is flagged; Reset takes the flag away and starts again in
// Line mode.
TEST(TestScreenSession, NonlinearStrokeThenReset) {
  Session s;
  s.vpc.keyboard.type_at(2s, "/").type_at(3s, "R").type_at(6s, "\x1b");
  s.ctl.stroke_at(2200ms, {{100, 100}, {100, 100}, {110, 110}, {120, 120}, {130, 130}, {140, 140}});
  const auto& flagged = s.vpc.screen_at(2500ms);
  const auto& after_reset = s.vpc.screen_at(5500ms);
  EXPECT_EQ(s.run(), 0);

  EXPECT_EQ(flagged.text(2, 25, 9), "nonlinear");
  EXPECT_EQ(flagged.colour_at_cell(linear_row, word_column), 14);
  EXPECT_GT(s.traced(flagged), 0);
  EXPECT_EQ(flagged.text(2, 67, 13), "X= 140 Y= 140");

  EXPECT_EQ(after_reset.text(2, 25, 9), "         ");
  EXPECT_EQ(after_reset.text(2, 9, 13), "Controller OK");
  EXPECT_EQ(after_reset.colour_at_cell(line_row, word_column), 14);
  EXPECT_EQ(after_reset.colour_at_cell(linear_row, word_column), 15);
  EXPECT_EQ(s.traced(after_reset), 0);
  EXPECT_EQ(s.ctl.commands_received(),
            "IQRQVCSA"
            "IQRQVCSA");
  EXPECT_EQ(s.vpc.video().mode(), pc::mode_vga_text);
}

// The tolerance entry holds up the loop; a stroke made meanwhile waits in the ring and is
// drawn when the entry is over.
TEST(TestScreenSession, StrokeDuringToleranceEntryIsDrawnAfterIt) {
  Session s;
  s.vpc.keyboard.type_at(2s, "H").type_at(3s, "7\r").type_at(4s, "\x1b");
  s.ctl.stroke_at(2100ms, {{100, 300}, {100, 300}, {500, 300}});
  const auto& during = s.vpc.screen_at(2500ms);
  const auto& after = s.vpc.screen_at(3500ms);
  EXPECT_EQ(s.run(), 0);

  EXPECT_EQ(s.traced(during), 0);
  EXPECT_EQ(s.traced(after), 273 - 54 + 1);
  EXPECT_EQ(after.text(2, 67, 13), "X= 500 Y= 300");
  EXPECT_EQ(file_text("ts.def").substr(0, 8), "   7  12");
}

// The controller's clear command wipes the drawing area but leaves a touch in progress going:
// its next sample draws a line from the last point.
TEST(TestScreenSession, ClearCommandKeepsTheTouchGoing) {
  Session s;
  s.vpc.keyboard.type_at(3s, "\x1b");
  s.ctl.touch_at(2000ms, 0x02, 100, 300)
      .touch_at(2010ms, 0x02, 100, 300)
      .touch_at(2020ms, 0x02, 300, 300)
      .clear_at(2030ms)
      .touch_at(2040ms, 0x02, 500, 300);
  const auto& before_clear = s.vpc.screen_at(2028ms);
  const auto& after = s.vpc.screen_at(2500ms);
  EXPECT_EQ(s.run(), 0);

  EXPECT_EQ(s.traced(before_clear), 164 - 54 + 1);
  EXPECT_EQ(s.traced(after), 273 - 164 + 1);
  EXPECT_EQ(after.colour_at_cell(cross_row, word_column), 15);
}

}  // namespace
}  // namespace touchtest
