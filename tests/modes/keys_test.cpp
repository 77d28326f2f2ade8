// The keyboard commands of the test loop: poll_key's codes and dispatch_key's table, on a
// hand-built test screen.

#include <string>
#include <vector>

#include "controller/serial_port.h"
#include "devices/touch_controller.h"
#include "tests/modes/bench.h"
#include "touchtest/screen/keys.h"

namespace touchtest {
namespace {

using namespace std::chrono_literals;

TEST(PollKey, Codes) {
  sim::VirtualPc vpc;
  Touchtest t(vpc.platform());
  EXPECT_EQ(poll_key(t), key_none);
  // A zero byte takes the byte behind it as its scan code, whatever it is.
  vpc.keyboard.type_at(0ms, "a+\x1b").extended_at(0ms, 0x52).extended_at(0ms, 0x1B).quit_at(1ms);
  std::vector<KeyCode> got;
  for (int polls = 0; polls < 1000 && (got.empty() || got.back() != key_quit_request); ++polls) {
    if (const KeyCode k = poll_key(t); k != key_none) got.push_back(k);
  }
  EXPECT_EQ(got, (std::vector<KeyCode>{'a', '+', 0x1B, 256 + 0x52, 256 + 0x1B, key_quit_request}));
}

// Every row starts from a Cross touch in progress with "nonlinear" shown. The keypad's
// + - * / deliver the same bytes as the main keys, so their rows cover both.
TEST(DispatchKey, Commands) {
  struct Row {
    KeyCode key;
    const char* typed;  // keys the command itself reads
    Flow flow;
    int16_t mode;
    int16_t countdown;
    bool wiped;  // the traces are gone
    bool indicator_erased;
    const char* highlighted;  // the legend word in yellow
    int16_t h = 12, v = 12;
  };
  const std::vector<Row> rows = {
      {'*', "", Flow::go_on, mode_point, 0, true, true, "Point"},
      {'+', "", Flow::go_on, mode_cross, 0, true, true, "Cross"},
      {'-', "", Flow::go_on, mode_line, 0, true, true, "Line"},
      {'/', "", Flow::go_on, mode_linear, 0, true, true, "Linear"},
      {'C', "", Flow::go_on, mode_cross, 2, true, true, "Cross"},
      {'c', "", Flow::go_on, mode_cross, 2, true, true, "Cross"},
      {'F', "o", Flow::go_on, mode_cross, 0, true, true, "Line"},
      {'f', "O", Flow::go_on, mode_cross, 0, true, true, "Line"},
      {'H', "7\r", Flow::go_on, mode_cross, 0, false, false, "Cross", 7, 12},
      {'h', "34\r", Flow::go_on, mode_cross, 0, false, false, "Cross", 34, 12},
      {'V', "5\r", Flow::go_on, mode_cross, 0, false, false, "Cross", 12, 5},
      {'v', "9999", Flow::go_on, mode_cross, 0, false, false, "Cross", 12, 9999},
      {'R', "", Flow::reconnect, mode_cross, 0, false, true, "Cross"},
      {'r', "", Flow::reconnect, mode_cross, 0, false, true, "Cross"},
      {0x1B, "", Flow::quit, mode_cross, 0, false, false, "Cross"},
      {key_quit_request, "", Flow::quit, mode_cross, 0, false, false, "Cross"},
      {'O', "", Flow::go_on, mode_cross, 0, false, false, "Cross"},
      {'o', "", Flow::go_on, mode_cross, 0, false, false, "Cross"},
      {0x03, "", Flow::go_on, mode_cross, 0, false, false, "Cross"},  // Ctrl+C
      {key_none, "", Flow::go_on, mode_cross, 0, false, false, "Cross"},
      {256 + 0x52, "", Flow::go_on, mode_cross, 0, false, false, "Cross"},  // Insert, not R
      {256 + 0x2E, "", Flow::go_on, mode_cross, 0, false, false, "Cross"},  // Alt+C
      {'x', "", Flow::go_on, mode_cross, 0, false, false, "Cross"},
  };
  for (const Row& row : rows) {
    const std::string name = "key " + std::to_string(row.key);
    Bench b;
    select_test_mode(*b.t, mode_cross);
    b.samples({{100, 300}, {100, 300}, {600, 700}});
    b.t->display.set_text_color(4);
    b.t->display.set_text_position(2, 25);
    b.t->display.out_text("nonlinear");
    ASSERT_GT(b.traced(), 0);
    b.vpc.keyboard.type_at(0ms, row.typed);

    EXPECT_EQ(dispatch_key(*b.t, row.key), row.flow) << name;
    EXPECT_EQ(b.t->test.mode, row.mode) << name;
    EXPECT_EQ(b.t->test.touch_countdown, row.countdown) << name;
    EXPECT_EQ(b.traced() == 0, row.wiped) << name;
    EXPECT_EQ(b.indicator(), row.indicator_erased ? "         " : "nonlinear") << name;
    EXPECT_EQ(b.t->tolerances.h_tolerance, row.h) << name;
    EXPECT_EQ(b.t->tolerances.v_tolerance, row.v) << name;
    const ScreenLayout& l = b.t->layout;
    const sim::ScreenShot shot = b.shot();
    for (const auto& [word, at] :
         {std::pair{"Line", l.pos_line}, std::pair{"Cross", l.pos_cross},
          std::pair{"Point", l.pos_point}, std::pair{"Linear", l.pos_linear}}) {
      EXPECT_EQ(shot.text(at.row, at.column, 1), std::string(word, 1)) << name;
      EXPECT_EQ(shot.colour_at_cell(at.row, at.column),
                std::string(word) == row.highlighted ? 14 : 15)
          << name << " " << word;
    }
    EXPECT_FALSE(b.vpc.platform().console.key_waiting()) << name;
  }
}

// A mode chosen in the middle of a touch takes over with its continuation action.
TEST(DispatchKey, ModeChosenDuringATouchContinuesIt) {
  struct Row {
    KeyCode key;
    int prints_at_next_sample;  // prints added by the next sample report
    bool traced;
  };
  for (const Row& row : std::vector<Row>{{'+', 1, true}, {'*', 0, false}, {'-', 1, true}}) {
    Bench b;
    b.samples({{100, 300}, {100, 300}});  // a Line touch, placed
    dispatch_key(*b.t, row.key);
    const int before = b.prints();
    b.samples({{600, 700}});
    EXPECT_EQ(b.prints() - before, row.prints_at_next_sample) << row.key;
    EXPECT_EQ(b.traced() > 0, row.traced) << row.key;
  }
}

TEST(DispatchKey, ClearRearmsTheTouch) {
  Bench b;
  b.samples({{100, 300}, {100, 300}, {300, 300}});
  dispatch_key(*b.t, 'C');
  const int before = b.prints();
  b.samples({{500, 300}});  // dropped
  EXPECT_EQ(b.prints(), before);
  b.samples({{600, 300}});  // a new stroke starts here, no line to it
  EXPECT_EQ(b.prints(), before + 1);
  EXPECT_EQ(b.traced(), 0);
  b.samples({{700, 300}});
  const int row = b.t->test.current_point.y;
  EXPECT_EQ(b.shot().count(2, 0, row, 639, row), 382 - 328 + 1);  // 600 to 700 raw
}

// Keys wait while relative moves stream in: the key typed before a burst is acted on at the
// first pass that is not a relative move, so the whole burst is wiped by the mode key.
TEST(TestLoop, KeyDuringRelativeMovesActsAfterThem) {
  Bench b;
  for (int i = 0; i < 20; ++i) {
    for (uint8_t byte : devices::TouchController::relative_report(3, 0)) {
      receive_interrupt(b.t.get(), byte);
    }
  }
  b.vpc.keyboard.type_at(0ms, "+\x1b");
  EXPECT_EQ(run_test_loop(*b.t), Flow::quit);
  EXPECT_EQ(b.t->free.pen_x, 250 + 60);
  EXPECT_EQ(b.traced(), 0);
  EXPECT_EQ(b.t->test.mode, mode_cross);
}

}  // namespace
}  // namespace touchtest
