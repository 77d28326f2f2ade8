// The test screen's regions, frames and legend on both adapters.

#include <gtest/gtest.h>

#include <string>

#include "sim/virtual_pc.h"
#include "touchtest/screen/layout.h"
#include "touchtest/touchtest.h"

namespace {

using touchtest::Touchtest;

// What one adapter's screen must look like after setup_screen.
struct Figures {
  const char* name;
  pc::Adapter adapter;
  int16_t mode;
  int width;
  int height;
  double drawing_right;
  double status_bottom;
  int status_row;  // status_bottom taken to the nearest pixel
  int legend_row;
  int legend_column;
};

const Figures vga{"vga", pc::Adapter::vga, 18, 640, 480, 560.0, 48.0, 48, 5, 72};
const Figures hercules{"hercules", pc::Adapter::hercules, 8, 720, 348, 630.0, 34.8, 35, 4, 72};

class LayoutTest : public testing::TestWithParam<Figures> {
 protected:
  LayoutTest() : vpc(GetParam().adapter), t(vpc.platform()) {
    t.tolerances.h_tolerance = 1234;
    t.tolerances.v_tolerance = 7;
  }

  bool mono() const { return GetParam().adapter == pc::Adapter::hercules; }
  // On the monochrome adapter every colour but 0 shows as the foreground.
  int shown(int colour) const { return mono() && colour != 0 ? 1 : colour; }

  sim::VirtualPc vpc;
  Touchtest t;
};

TEST_P(LayoutTest, ModeAndGeometry) {
  const Figures& f = GetParam();
  touchtest::setup_screen(t);
  const touchtest::ScreenLayout& l = t.layout;
  EXPECT_EQ(l.video_mode, f.mode);
  EXPECT_EQ(vpc.video().mode(), f.mode);
  EXPECT_EQ(l.video_config, vpc.video().config());
  EXPECT_EQ(l.screen_width, f.width);
  EXPECT_EQ(l.screen_height, f.height);
  EXPECT_EQ(l.drawing_fraction, 0.875f);
  EXPECT_DOUBLE_EQ(touchtest::drawing_right(l), f.drawing_right);
  EXPECT_NEAR(touchtest::status_bottom(l), f.status_bottom, 1e-5);
  EXPECT_EQ(l.legend_row, f.legend_row);
  EXPECT_EQ(l.legend_column, f.legend_column);
  EXPECT_EQ(t.display.color(), 15);
  EXPECT_EQ(t.display.text_color(), 15);
  EXPECT_EQ(t.display.line_style(), 0xFFFF);
}

TEST_P(LayoutTest, FramesShareTheirBorders) {
  const Figures& f = GetParam();
  touchtest::setup_screen(t);
  const sim::ScreenShot shot = vpc.screen();
  const int right = static_cast<int>(f.drawing_right);
  const int w = f.width - 1;
  const int h = f.height - 1;
  const int top = f.status_row;
  const uint8_t white = static_cast<uint8_t>(shown(15));

  struct Line {
    const char* what;
    int x1, y1, x2, y2;
  };
  const Line lines[] = {
      {"top of the status bar", 0, 0, w, 0},
      {"status bar / drawing area and legend panel", 0, top, w, top},
      {"bottom", 0, h, w, h},
      {"left", 0, 0, 0, h},
      {"right", w, 0, w, h},
      {"drawing area / legend panel", right, top, right, h},
  };
  for (const Line& line : lines) {
    const int length = (line.x2 - line.x1 + 1) * (line.y2 - line.y1 + 1);
    EXPECT_EQ(shot.count(white, line.x1, line.y1, line.x2, line.y2), length) << line.what;
  }
  // Nothing else in the status bar and the drawing area; the panel's right border is the
  // screen's, so column right + 1 is inside the panel.
  EXPECT_EQ(shot.count(0, 1, 1, w - 1, top - 1), (w - 1) * (top - 1));
  EXPECT_EQ(shot.count(0, 1, top + 1, right - 1, h - 1), (right - 1) * (h - 1 - top));
  EXPECT_EQ(shot.count(0, right + 1, top + 1, right + 1, h - 1), h - 1 - top);
}

TEST_P(LayoutTest, LegendAfterARebuild) {
  touchtest::setup_screen(t);
  // What the test loop may leave behind before free drawing rebuilds the screen: another
  // mode highlighted, traces, other colours.
  t.display.set_text_color(14);
  t.display.set_text_position(t.layout.pos_cross.row, t.layout.pos_cross.column);
  t.display.out_text("Cross");
  t.display.set_text_color(15);
  t.display.set_text_position(t.layout.pos_line.row, t.layout.pos_line.column);
  t.display.out_text("Line");
  t.display.set_color(2);
  t.display.move_to(10, 100);
  t.display.line_to(300, 300);
  t.display.set_line_style(0x0F0F);
  touchtest::setup_screen(t);

  const sim::ScreenShot shot = vpc.screen();
  const int row = t.layout.legend_row;
  const int col = t.layout.legend_column;
  // Each legend line as it reads from col to col + 7, with the colour of every cell:
  // '2' green, 'e' yellow (14), 'f' white (15), ' ' a blank cell.
  struct Row {
    int offset;
    const char* text;
    const char* colours;
  };
  const Row rows[] = {
      {0, "Esc     ", "2ff     "},  {1, "Reset   ", "2ffff   "},  {2, "Clear   ", "2ffff   "},
      {3, "        ", "        "},  {4, "Error   ", "fffff   "},  {5, " H:1234 ", " 22ffff "},
      {6, " V:7    ", " 22f    "},  {7, "        ", "        "},  {8, "+:Cross ", "22fffff "},
      {9, "-:Line  ", "22eeee  "},  {10, "*:Point ", "22fffff "}, {11, "/:Linear", "22ffffff"},
      {12, "        ", "        "}, {13, "F:FulScr", "22222222"}, {14, "O:OrgScr", "22222222"},
      {15, "        ", "        "},
  };
  auto colour_of = [](char c) { return c == '2' ? 2 : c == 'e' ? 14 : c == 'f' ? 15 : 0; };
  for (const Row& r : rows) {
    EXPECT_EQ(shot.text(row + r.offset, col, 8), r.text) << "legend row +" << r.offset;
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(shot.colour_at_cell(row + r.offset, col + i), shown(colour_of(r.colours[i])))
          << "legend row +" << r.offset << " cell " << i;
    }
  }
  EXPECT_STREQ(t.tolerances.h_text, "1234");
  EXPECT_STREQ(t.tolerances.v_text, "7");

  const touchtest::ScreenLayout& l = t.layout;
  auto at = [&](int dr, int dc) {
    return pc::TextPosition{static_cast<int16_t>(row + dr), static_cast<int16_t>(col + dc)};
  };
  EXPECT_EQ(l.pos_h, at(5, 0));
  EXPECT_EQ(l.pos_v, at(6, 0));
  EXPECT_EQ(l.pos_cross, at(8, 2));
  EXPECT_EQ(l.pos_line, at(9, 2));
  EXPECT_EQ(l.pos_point, at(10, 2));
  EXPECT_EQ(l.pos_linear, at(11, 2));

  // The traces are gone and lines are solid again.
  const int right = static_cast<int>(touchtest::drawing_right(l));
  const int top = GetParam().status_row;
  EXPECT_EQ(shot.count(0, 1, top + 1, right - 1, l.screen_height - 2),
            (right - 1) * (l.screen_height - 2 - top));
  EXPECT_EQ(t.display.line_style(), 0xFFFF);
}

TEST_P(LayoutTest, ClearDrawingAreaRestoresOnlyTheDrawingArea) {
  touchtest::setup_screen(t);
  t.display.set_text_color(14);
  t.display.set_text_position(2, 2);
  t.display.out_text("COM 1");
  const sim::ScreenShot before = vpc.screen();

  // Traces, one of them across both side borders of the drawing area.
  const auto right = static_cast<int16_t>(touchtest::drawing_right(t.layout));
  t.display.set_color(4);
  t.display.move_to(0, 200);
  t.display.line_to(right, 200);
  t.display.move_to(5, 60);
  t.display.line_to(400, 300);
  touchtest::clear_drawing_area(t);

  EXPECT_EQ(vpc.screen().pixels(), before.pixels());
  EXPECT_EQ(vpc.screen().text(2, 2, 5), "COM 1");
  EXPECT_EQ(t.display.color(), 2);
}

INSTANTIATE_TEST_SUITE_P(Adapters, LayoutTest, testing::Values(vga, hercules),
                         [](const testing::TestParamInfo<Figures>& info) {
                           return std::string(info.param.name);
                         });

TEST(VideoModeFor, HerculesGetsMode8AndEveryOtherAdapterMode18) {
  struct Row {
    int16_t adapter;
    int16_t mode;
  };
  // 8 VGA, 32 Hercules; 1 MDA, 2 CGA, 4 EGA, 16 MCGA and unknown codes.
  const Row rows[] = {{8, 18}, {32, 8}, {0, 18}, {1, 18}, {2, 18}, {4, 18}, {16, 18}, {-1, 18}};
  for (const Row& r : rows) {
    EXPECT_EQ(touchtest::video_mode_for(r.adapter), r.mode) << "adapter " << r.adapter;
  }
}

}  // namespace
