// The free-drawing screen in whole-program sessions: touchtest on a virtual PC with a touch
// controller on COM1 whose range is 2048 (0.3125 pixels per unit across 640 pixels).

#include <string>
#include <vector>

#include "devices/touch_controller.h"
#include "tests/modes/bench.h"
#include "tests/support/work_dir.h"

namespace touchtest {
namespace {

using namespace std::chrono_literals;
using devices::TouchController;

// The frame at the screen's edge: 2 * 640 + 2 * 478 pixels.
constexpr int frame_pixels = 2236;

struct Session {
  Session() : ctl(vpc.attach<TouchController>(pc::com1, {.x_range = 2048, .y_range = 2048})) {}
  int run() { return run_touchtest(vpc.platform()); }
  static int green(const sim::ScreenShot& shot) { return shot.count(2, 0, 0, 639, 479); }

  test_support::WorkDir dir{test_support::tolerances_12_12};
  sim::VirtualPc vpc;
  TouchController& ctl;
};

// A vertical stroke from Y 500 to 1500 (rows 117 to 351) at one raw X.
TEST(FreeDrawing, FullScreenMapping) {
  struct Row {
    uint16_t x;
    int column;  // -1: beyond the last column, clipped away
  };
  for (const Row& row : std::vector<Row>{{1024, 320}, {2047, 639}, {2048, -1}, {0, 0}}) {
    Session s;
    s.vpc.keyboard.type_at(2s, "F").type_at(3s, "o").type_at(3500ms, "\x1b");
    s.ctl.stroke_at(2200ms, {{row.x, 500}, {row.x, 500}, {row.x, 1500}});
    const auto& shot = s.vpc.screen_at(2800ms);
    EXPECT_EQ(s.run(), 0);
    const int expected = row.column < 0 ? 0 : 351 - 117 + 1;
    EXPECT_EQ(Session::green(shot), expected) << row.x;
    if (row.column >= 0) {
      EXPECT_EQ(shot.count(2, row.column, 117, row.column, 351), expected) << row.x;
    }
  }
}

// Single samples draw nothing; the controller's clear command wipes the screen but the touch
// goes on; the C key wipes and re-arms.
TEST(FreeDrawing, TouchesClearCommandAndClearKey) {
  Session s;
  s.vpc.keyboard.type_at(2s, "F").type_at(2600ms, "C").type_at(3200ms, "o").type_at(3500ms, "\x1b");
  // X 500 -> 156, 1000 -> 312, 1500 -> 468; Y 500 -> row 117.
  s.ctl.touch_at(2100ms, 0x02, 500, 500).touch_at(2110ms, 0x00, 500, 500);
  const auto& single = s.vpc.screen_at(2200ms);
  s.ctl.touch_at(2300ms, 0x02, 500, 500)
      .touch_at(2310ms, 0x02, 1000, 500)
      .touch_at(2320ms, 0x02, 1500, 500);
  const auto& stroke = s.vpc.screen_at(2350ms);
  s.ctl.clear_at(2400ms);
  const auto& cleared = s.vpc.screen_at(2450ms);
  s.ctl.touch_at(2500ms, 0x02, 1000, 500);  // goes on from 1500
  const auto& goes_on = s.vpc.screen_at(2550ms);
  // After C: the first sample is dropped, the second only places the pen.
  s.ctl.touch_at(2700ms, 0x02, 500, 500).touch_at(2710ms, 0x02, 1000, 500);
  const auto& rearmed = s.vpc.screen_at(2750ms);
  s.ctl.touch_at(2800ms, 0x02, 1500, 500).touch_at(2810ms, 0x00, 1500, 500);
  const auto& again = s.vpc.screen_at(2850ms);
  EXPECT_EQ(s.run(), 0);

  EXPECT_EQ(Session::green(single), 0);
  EXPECT_EQ(single.count(15, 0, 0, 639, 479), frame_pixels);
  EXPECT_EQ(single.text(5, 72, 3), "   ");  // no legend
  EXPECT_EQ(Session::green(stroke), 468 - 312 + 1);
  EXPECT_EQ(Session::green(cleared), 0);
  EXPECT_EQ(cleared.count(15, 0, 0, 639, 479), frame_pixels);
  EXPECT_EQ(Session::green(goes_on), 468 - 312 + 1);
  EXPECT_EQ(Session::green(rearmed), 0);
  EXPECT_EQ(Session::green(again), 468 - 312 + 1);
}

// Only O, o, Esc, C and c act on the free-drawing screen.
TEST(FreeDrawing, TestLoopKeysDoNothing) {
  Session s;
  s.vpc.keyboard.type_at(2s, "F")
      .type_at(2500ms, "RrHhVvFf+-*/")
      .extended_at(2500ms, 0x18)  // Alt+O
      .type_at(2600ms, "\x03x")
      .type_at(2900ms, "O")
      .type_at(3500ms, "\x1b");
  s.ctl.stroke_at(2200ms, {{500, 500}, {500, 500}, {1500, 500}});
  const auto& before = s.vpc.screen_at(2400ms);
  const auto& after_keys = s.vpc.screen_at(2700ms);
  // O left the screen; the test loop is still in Line mode.
  s.ctl.stroke_at(3000ms, {{500, 500}, {500, 500}, {1000, 500}});
  const auto& back = s.vpc.screen_at(3300ms);
  EXPECT_EQ(s.run(), 0);

  EXPECT_EQ(Session::green(before), 468 - 156 + 1);
  EXPECT_EQ(after_keys.pixels(), before.pixels());
  EXPECT_EQ(s.ctl.commands_received(), "IQRQVCSA");
  // Line mode maps X across the drawing area: 500 -> 136, 1000 -> 273.
  EXPECT_EQ(back.count(2, 1, 49, 559, 478), 273 - 136 + 1);
}

// O rebuilds the test screen: "Line" highlighted whatever the mode, the status line drawn
// again, the indicator and coordinate fields blank; the mode in force carries on.
TEST(FreeDrawing, BackToTheTestScreen) {
  Session s;
  s.vpc.keyboard.type_at(2s, "/").type_at(2500ms, "F").type_at(3s, "o").type_at(4s, "\x1b");
  const std::vector<TouchController::Point> wandering = {{100, 100}, {100, 100}, {110, 110},
                                                         {120, 120}, {130, 130}, {140, 140}};
  s.ctl.stroke_at(2100ms, wandering);
  const auto& flagged = s.vpc.screen_at(2400ms);
  const auto& back = s.vpc.screen_at(3200ms);
  s.ctl.stroke_at(3300ms, wandering);
  const auto& flagged_again = s.vpc.screen_at(3600ms);
  EXPECT_EQ(s.run(), 0);

  EXPECT_EQ(flagged.text(2, 25, 9), "nonlinear");
  EXPECT_EQ(back.text(2, 2, 5), "COM 1");
  EXPECT_EQ(back.text(2, 9, 13), "Controller OK");
  EXPECT_EQ(back.text(2, 36, 8), "Ver 2.35");
  EXPECT_EQ(back.text(2, 53, 13), "X=2048 Y=2048");
  EXPECT_EQ(back.text(2, 25, 9), "         ");
  EXPECT_EQ(back.text(2, 67, 13), "             ");
  EXPECT_EQ(back.colour_at_cell(14, 74), 14);  // "Line"
  EXPECT_EQ(back.colour_at_cell(16, 74), 15);  // "Linear"
  EXPECT_EQ(back.count(2, 1, 49, 559, 478), 0);
  EXPECT_EQ(flagged_again.text(2, 25, 9), "nonlinear");
}

TEST(FreeDrawing, EscEndsTheProgram) {
  Session s;
  s.vpc.keyboard.type_at(2s, "F").type_at(2500ms, "\x1b");
  const auto& drawing = s.vpc.screen_at(2400ms);
  EXPECT_EQ(s.run(), 0);
  EXPECT_EQ(drawing.count(15, 0, 0, 639, 479), frame_pixels);
  EXPECT_FALSE(s.vpc.hit_time_limit());
  EXPECT_EQ(s.vpc.video().mode(), pc::mode_vga_text);
  EXPECT_LT(s.vpc.now(), 3s);
}

}  // namespace
}  // namespace touchtest
