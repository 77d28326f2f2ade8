// relative_stroke's pen and its two sets of bounds.

#include <string>
#include <vector>

#include "tests/modes/bench.h"
#include "touchtest/screen/free_drawing.h"

namespace touchtest {
namespace {

struct Move {
  int8_t dx, dy;
};

TEST(RelativeStroke, Bounds) {
  struct Row {
    const char* name;
    pc::Adapter adapter;
    int16_t full_screen;
    ScreenPoint start;
    std::vector<Move> moves;
    ScreenPoint end;
    bool last_drawn;  // the last move drew its line; else it left a dot at the old position
  };
  const auto vga = pc::Adapter::vga;
  const auto herc = pc::Adapter::hercules;
  const std::vector<Row> rows = {
      {"a move inside", vga, 0, {250, 250}, {{6, 60}}, {256, 310}, true},
      {"pen_y 48 is the status bar's border: dropped",
       vga,
       0,
       {250, 60},
       {{0, -12}},
       {250, 60},
       false},
      {"pen_y 49 drawn", vga, 0, {250, 60}, {{0, -11}}, {250, 49}, true},
      {"x 560, the right border, drawn", vga, 0, {500, 400}, {{60, 0}}, {560, 400}, true},
      {"x 561 dropped", vga, 0, {500, 400}, {{61, 0}}, {500, 400}, false},
      {"x 0, the left border, drawn", vga, 0, {10, 400}, {{-10, 0}}, {0, 400}, true},
      {"x -1 dropped", vga, 0, {10, 400}, {{-11, 0}}, {10, 400}, false},
      {"y 478 drawn", vga, 0, {250, 470}, {{0, 8}}, {250, 478}, true},
      {"y 479, the bottom border, dropped", vga, 0, {250, 470}, {{0, 9}}, {250, 470}, false},
      {"one coordinate out drops the whole move", vga, 0, {250, 60}, {{20, -12}}, {250, 60}, false},
      {"a pen at x 600 stays until a move ends inside",
       vga,
       0,
       {600, 400},
       {{-10, 0}, {-39, 0}, {-40, 0}},
       {560, 400},
       true},
      {"free drawing: x 1 drawn", vga, 1, {10, 400}, {{-9, 0}}, {1, 400}, true},
      {"free drawing: x 0 dropped", vga, 1, {10, 400}, {{-10, 0}}, {10, 400}, false},
      {"free drawing: x 638 drawn", vga, 1, {630, 400}, {{8, 0}}, {638, 400}, true},
      {"free drawing: x 639 dropped", vga, 1, {630, 400}, {{9, 0}}, {630, 400}, false},
      {"free drawing: y 1 drawn", vga, 1, {250, 10}, {{0, -9}}, {250, 1}, true},
      {"free drawing: y 0 dropped", vga, 1, {250, 10}, {{0, -10}}, {250, 10}, false},
      {"free drawing: y 478 drawn", vga, 1, {250, 470}, {{0, 8}}, {250, 478}, true},
      {"free drawing: y 479 dropped", vga, 1, {250, 470}, {{0, 9}}, {250, 470}, false},
      {"free drawing: the status bar is open", vga, 1, {250, 60}, {{0, -12}}, {250, 48}, true},
      {"Hercules: y 35 drawn", herc, 0, {300, 100}, {{0, -65}}, {300, 35}, true},
      {"Hercules: y 34 dropped", herc, 0, {300, 100}, {{0, -66}}, {300, 100}, false},
      {"Hercules: x 630 drawn", herc, 0, {600, 300}, {{30, 0}}, {630, 300}, true},
      {"Hercules: x 631 dropped", herc, 0, {600, 300}, {{31, 0}}, {600, 300}, false},
      {"Hercules: y 347 dropped", herc, 0, {300, 300}, {{0, 47}}, {300, 300}, false},
  };
  for (const Row& row : rows) {
    Bench b(row.adapter);
    b.t->free.full_screen = row.full_screen;
    b.t->free.pen_x = row.start.x;
    b.t->free.pen_y = row.start.y;
    ScreenPoint from = row.start;
    for (Move m : row.moves) {
      from = {b.t->free.pen_x, b.t->free.pen_y};
      b.t->decoder.rel_dx = m.dx;
      b.t->decoder.rel_dy = m.dy;
      relative_stroke(*b.t);
    }
    EXPECT_EQ(b.t->free.pen_x, row.end.x) << row.name;
    EXPECT_EQ(b.t->free.pen_y, row.end.y) << row.name;
    const Move last = row.moves.back();
    const sim::ScreenShot shot = b.shot();
    EXPECT_NE(shot.pixel(row.end.x, row.end.y), 0) << row.name;
    EXPECT_EQ(shot.pixel(from.x + last.dx / 2, from.y + last.dy / 2) != 0, row.last_drawn)
        << row.name;
  }
}

}  // namespace
}  // namespace touchtest
