// The display operations over a real adapter: lines, rectangles, text, colours, printf.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "touchtest/screen/display.h"

namespace {

using touchtest::Display;

// Standard output only; nothing else is asked of the console here.
class FakeConsole : public pc::Console {
 public:
  bool key_waiting() override { return false; }
  int read_key() override { return pc::key_quit; }
  int read_key_echo() override { return pc::key_quit; }
  void write(std::string_view text) override { written += text; }
  bool quit_requested() override { return false; }
  void idle(uint32_t) override {}
  std::string written;
};

struct Bench {
  explicit Bench(pc::Adapter adapter, int16_t mode) : video(adapter), display(video) {
    display.set_video_mode(mode);
  }
  int lit() const {
    int n = 0;
    for (uint8_t p : video.memory()) n += p != 0;
    return n;
  }
  pc::VideoAdapter video;
  Display display;
};

using Points = std::vector<std::pair<int, int>>;

TEST(DisplayLine, BothEndsIncludedAndClippedAtEveryEdge) {
  struct Row {
    const char* name;
    int16_t x0, y0, x1, y1;
    int lit;
    Points on;
  };
  const Row rows[] = {
      {"horizontal", 10, 10, 20, 10, 11, {{10, 10}, {20, 10}}},
      {"vertical upward", 7, 30, 7, 20, 11, {{7, 30}, {7, 20}}},
      {"diagonal", 0, 0, 3, 3, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"shallow slope", 0, 0, 5, 2, 6, {{0, 0}, {5, 2}}},
      {"same point", 100, 200, 100, 200, 1, {{100, 200}}},
      {"past the left edge", -10, 5, 5, 5, 6, {{0, 5}, {5, 5}}},
      {"past the right edge", 630, 5, 700, 5, 10, {{630, 5}, {639, 5}}},
      {"past the top edge", 5, -10, 5, 5, 6, {{5, 0}, {5, 5}}},
      {"past the bottom edge", 5, 470, 5, 500, 10, {{5, 470}, {5, 479}}},
      {"wholly off the screen", -50, -50, -10, -20, 0, {}},
      {"across the whole screen", -100, -100, 800, 800, 480, {{0, 0}, {479, 479}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b(pc::Adapter::vga, pc::mode_vga_graphics);
    b.display.set_color(4);
    b.display.move_to(row.x0, row.y0);
    b.display.line_to(row.x1, row.y1);
    EXPECT_EQ(b.lit(), row.lit);
    for (auto [x, y] : row.on) EXPECT_EQ(b.video.pixel(x, y), 4) << x << "," << y;
    EXPECT_EQ(b.display.current_x(), row.x1);
    EXPECT_EQ(b.display.current_y(), row.y1);
  }
}

TEST(DisplayLine, StyleMaskAndItsResetByEveryModeChange) {
  Bench b(pc::Adapter::vga, pc::mode_vga_graphics);
  b.display.set_color(15);
  b.display.set_line_style(0xF0F0);
  b.display.move_to(0, 0);
  b.display.line_to(31, 0);
  std::string drawn;
  for (int x = 0; x < 32; ++x) drawn += b.video.pixel(x, 0) ? '#' : '.';
  EXPECT_EQ(drawn, "####....####....####....####....");

  EXPECT_EQ(b.display.set_video_mode(pc::mode_vga_graphics), 30);
  EXPECT_EQ(b.display.line_style(), 0xFFFF);
  b.display.set_line_style(0x1234);
  EXPECT_EQ(b.display.set_video_mode(pc::mode_default), 25);
  EXPECT_EQ(b.display.line_style(), 0xFFFF);
}

TEST(DisplayRectangle, CornersToTheNearestPixelNormalisedAndClipped) {
  struct Row {
    const char* name;
    int16_t style;
    double x1, y1, x2, y2;
    int lit;
    Points on;
    Points off;
  };
  // Mode 8: 720 x 348.
  const Row rows[] = {
      {"border, bottom at 34.8",
       touchtest::rect_border,
       0,
       0,
       719,
       34.8,
       2 * 720 + 2 * 34,
       {{0, 0}, {719, 0}, {5, 35}, {0, 20}, {719, 20}},
       {{5, 34}, {5, 36}, {5, 1}}},
      {"filled, bottom at 34.8",
       touchtest::rect_filled,
       0,
       0,
       719,
       34.8,
       720 * 36,
       {{5, 35}, {5, 17}},
       {{5, 36}}},
      {"corners swapped", touchtest::rect_filled, 719, 34.8, 0, 0, 720 * 36, {{5, 35}}, {{5, 36}}},
      {"halves go to the larger pixel",
       touchtest::rect_filled,
       9.5,
       9.5,
       10.4,
       10.4,
       1,
       {{10, 10}},
       {{9, 9}}},
      {"border past every edge", touchtest::rect_border, -5, -5, 900, 400, 0, {}, {}},
      {"border past the left and top",
       touchtest::rect_border,
       -5,
       -5,
       10,
       10,
       11 + 10,
       {{10, 0}, {0, 10}},
       {{0, 0}}},
      {"filled past every edge", touchtest::rect_filled, -5, -5, 900, 400, 720 * 348, {}, {}},
      {"unknown style draws nothing", 1, 0, 0, 10, 10, 0, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b(pc::Adapter::hercules, pc::mode_hercules_graphics);
    b.display.set_color(15);
    b.display.draw_rectangle(row.style, row.x1, row.y1, row.x2, row.y2);
    EXPECT_EQ(b.lit(), row.lit);
    for (auto [x, y] : row.on) EXPECT_EQ(b.video.pixel(x, y), 1) << x << "," << y;
    for (auto [x, y] : row.off) EXPECT_EQ(b.video.pixel(x, y), 0) << x << "," << y;
  }
}

// True when the cell at (row, column) shows exactly the glyph of ch in colour.
bool cell_shows(const pc::VideoAdapter& v, int row, int column, uint8_t ch, uint8_t colour) {
  const auto glyph = v.glyph(ch);
  for (int r = 0; r < v.cell_height(); ++r) {
    for (int c = 0; c < v.cell_width(); ++c) {
      const bool on = c < 8 && (glyph[r] & (0x80 >> c));
      const int y = (row - 1) * v.cell_height() + r;
      if (y >= v.height()) continue;
      if (v.pixel((column - 1) * v.cell_width() + c, y) != (on ? colour : 0)) return false;
    }
  }
  return true;
}

TEST(DisplayText, RepaintsWholeCellsAndEndsBehindTheText) {
  Bench b(pc::Adapter::vga, pc::mode_vga_graphics);
  b.display.set_text_position(3, 10);
  b.display.set_text_color(14);
  b.display.out_text("AB");
  EXPECT_TRUE(cell_shows(b.video, 3, 10, 'A', 14));
  EXPECT_TRUE(cell_shows(b.video, 3, 11, 'B', 14));
  EXPECT_EQ(b.display.get_text_position(), (pc::TextPosition{3, 12}));
  EXPECT_EQ(b.video.cursor(), (pc::TextPosition{3, 12}));

  // A filled cell under the text is overwritten whole; spaces erase.
  b.display.set_color(4);
  b.display.draw_rectangle(touchtest::rect_filled, 0, 32, 639, 47);
  b.display.set_text_position(3, 10);
  b.display.out_mem("  xyz", 2);
  EXPECT_TRUE(cell_shows(b.video, 3, 10, ' ', 14));
  EXPECT_TRUE(cell_shows(b.video, 3, 11, ' ', 14));
  EXPECT_EQ(b.video.pixel(11 * 8, 40), 4);  // column 12, after the text, is untouched
  EXPECT_EQ(b.display.get_text_position(), (pc::TextPosition{3, 12}));

  // Past the last column the text goes on at the start of the next row.
  b.display.set_text_position(5, 80);
  b.display.out_text("xy");
  EXPECT_TRUE(cell_shows(b.video, 5, 80, 'x', 14));
  EXPECT_TRUE(cell_shows(b.video, 6, 1, 'y', 14));
  EXPECT_EQ(b.display.get_text_position(), (pc::TextPosition{6, 2}));

  b.display.clear_screen(0);
  EXPECT_EQ(b.lit(), 0);
  EXPECT_EQ(b.display.get_text_position(), (pc::TextPosition{1, 1}));
}

TEST(DisplayText, HerculesCellsAreNineWideAndTheLastRowIsCut) {
  Bench b(pc::Adapter::hercules, pc::mode_hercules_graphics);
  b.display.set_text_position(25, 80);
  b.display.out_text("\xDB");  // full block
  const int left = 79 * 9;
  EXPECT_EQ(b.video.pixel(left, 24 * 14), 1);
  EXPECT_EQ(b.video.pixel(left + 7, 347), 1);
  EXPECT_EQ(b.video.pixel(left + 8, 347), 0);  // the blank 9th column
  EXPECT_EQ(b.lit(), 8 * (348 - 24 * 14));
}

TEST(DisplayColour, MonochromeTakesEveryColourButZeroAsForeground) {
  Bench b(pc::Adapter::hercules, pc::mode_hercules_graphics);
  const int16_t colours[] = {0, 1, 2, 4, 14, 15, 255};
  for (int i = 0; i < 7; ++i) {
    b.display.set_color(colours[i]);
    b.display.move_to(static_cast<int16_t>(i), 0);
    b.display.line_to(static_cast<int16_t>(i), 0);
    b.display.set_text_color(colours[i]);
    b.display.set_text_position(2, static_cast<int16_t>(i + 1));
    b.display.out_text("\xDB");
  }
  for (int i = 0; i < 7; ++i) {
    const uint8_t expected = colours[i] == 0 ? 0 : 1;
    EXPECT_EQ(b.video.pixel(i, 0), expected) << colours[i];
    EXPECT_EQ(b.video.pixel(i * 9, 14), expected) << colours[i];
  }
}

TEST(ConsolePrintf, FormatsAndWritesToStandardOutput) {
  FakeConsole console;
  touchtest::console_printf(console, "X=%4d Y=%4d", 5, 1023);
  EXPECT_EQ(console.written, "X=   5 Y=1023");

  console.written.clear();
  const std::string wide(600, 'w');
  touchtest::console_printf(console, "%s", wide.c_str());
  EXPECT_EQ(console.written, wide.substr(0, 511));  // cut at the buffer, never past it
}

}  // namespace
