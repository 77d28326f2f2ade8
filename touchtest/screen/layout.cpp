// The screen's three framed regions and the legend panel.
//
//   +---------------------------------------------+  status bar: 0 .. status_bottom
//   |                                  |  legend  |
//   |          drawing area            |  panel   |  the legend gets the last 10 text columns
//   |                                  |          |
//   +---------------------------------------------+
//
// Neighbouring regions share their border lines.

#include "touchtest/screen/layout.h"

#include <cmath>
#include <cstdio>

namespace touchtest {

namespace {

enum class LegendText : int16_t { fixed, h_value, v_value };

// One item of the legend: where it goes relative to (legend_row, legend_column), what it says,
// its colour, and which ScreenLayout field keeps its position (for the items that other code
// rewrites later: the tolerance labels and the mode words).
struct LegendItem {
  int16_t row_offset;
  int16_t column_offset;
  LegendText kind;
  const char* text;
  int16_t colour;
  TextPosition ScreenLayout::*kept;
};

// The key letter of each command is green and the rest of its word white. Rows +3, +7 and +12
// stay empty. The mode keys' labels end in a blank that the mode word, two columns in, covers.
// "Line" is highlighted: every connection starts in Line mode.
constexpr LegendItem legend[] = {
    {0, 0, LegendText::fixed, "E", 2, nullptr},
    {0, 1, LegendText::fixed, "sc", 15, nullptr},
    {1, 0, LegendText::fixed, "R", 2, nullptr},
    {1, 1, LegendText::fixed, "eset", 15, nullptr},
    {2, 0, LegendText::fixed, "C", 2, nullptr},
    {2, 1, LegendText::fixed, "lear", 15, nullptr},
    {4, 0, LegendText::fixed, "Error", 15, nullptr},
    {5, 0, LegendText::fixed, " H:", 2, &ScreenLayout::pos_h},
    {5, 3, LegendText::h_value, nullptr, 15, nullptr},
    {6, 0, LegendText::fixed, " V:", 2, &ScreenLayout::pos_v},
    {6, 3, LegendText::v_value, nullptr, 15, nullptr},
    {8, 0, LegendText::fixed, "+:", 2, nullptr},
    {8, 2, LegendText::fixed, "Cross", 15, &ScreenLayout::pos_cross},
    {9, 0, LegendText::fixed, "-: ", 2, nullptr},
    {9, 2, LegendText::fixed, "Line", 14, &ScreenLayout::pos_line},
    {10, 0, LegendText::fixed, "*: ", 2, nullptr},
    {10, 2, LegendText::fixed, "Point", 15, &ScreenLayout::pos_point},
    {11, 0, LegendText::fixed, "/: ", 2, nullptr},
    {11, 2, LegendText::fixed, "Linear", 15, &ScreenLayout::pos_linear},
    {13, 0, LegendText::fixed, "F:FulScr", 2, nullptr},
    {14, 0, LegendText::fixed, "O:OrgScr", 2, nullptr},
};

// The status bar's bottom edge as the frames use it: 0.1 in double precision (48.0 for a
// height of 480, 34.8 for 348).
double frame_status_bottom(const ScreenLayout& layout) {
  return layout.screen_height * 0.1;
}

// A tolerance in decimal into its text field. The file and the entry give -999 to 9999, four
// characters at most; anything longer is cut to the field.
void to_text(char (&text)[5], int16_t value) {
  char decimal[8] = {};
  std::snprintf(decimal, sizeof decimal, "%d", value);
  for (size_t i = 0; i < sizeof text; ++i) text[i] = i + 1 < sizeof text ? decimal[i] : '\0';
}

void draw_legend(Touchtest& t) {
  ScreenLayout& layout = t.layout;
  Display& display = t.display;
  Tolerances& tol = t.tolerances;
  to_text(tol.h_text, tol.h_tolerance);
  to_text(tol.v_text, tol.v_tolerance);

  for (const LegendItem& item : legend) {
    display.set_text_position(static_cast<int16_t>(layout.legend_row + item.row_offset),
                              static_cast<int16_t>(layout.legend_column + item.column_offset));
    display.set_text_color(item.colour);
    if (item.kept != nullptr) layout.*item.kept = display.get_text_position();
    switch (item.kind) {
      case LegendText::fixed:
        display.out_text(item.text);
        break;
      case LegendText::h_value:
        display.out_text(tol.h_text);
        break;
      case LegendText::v_value:
        display.out_text(tol.v_text);
        break;
    }
  }
}

}  // namespace

int16_t video_mode_for(int16_t adapter) {
  // Hercules gets its monochrome graphics mode; VGA and every other adapter get mode 18.
  if (adapter == static_cast<int16_t>(pc::Adapter::hercules)) return pc::mode_hercules_graphics;
  return pc::mode_vga_graphics;
}

double drawing_right(const ScreenLayout& layout) {
  return layout.screen_width * static_cast<double>(layout.drawing_fraction);
}

// Formed with 0.1 held as a 32-bit float, slightly more than a tenth of the height
// (48.0000007 for 480). The free-drawing pen's bounds test compares against this value
// unrounded, so the status bar's bottom border row counts as outside the drawing area. Taken
// to the nearest pixel, as the rectangles take it, it gives the same rows as 0.1 in double
// precision (48 for 480, 35 for 348).
double status_bottom(const ScreenLayout& layout) {
  return layout.screen_height * static_cast<double>(0.1f);
}

int16_t screen_coordinate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(std::trunc(v));
}

void setup_screen(Touchtest& t) {
  ScreenLayout& layout = t.layout;
  Display& display = t.display;

  display.clear_screen(0);
  VideoConfig config;
  display.get_video_config(config);
  layout.video_mode = video_mode_for(config.adapter);
  display.set_video_mode(layout.video_mode);
  display.get_video_config(layout.video_config);
  layout.screen_width = layout.video_config.pixel_width;
  layout.screen_height = layout.video_config.pixel_height;
  layout.drawing_fraction = static_cast<float>(-10.0 / layout.video_config.text_columns + 1.0);

  const double right = drawing_right(layout);
  const double top = frame_status_bottom(layout);
  const double last_x = layout.screen_width - 1;
  const double last_y = layout.screen_height - 1;
  display.set_color(15);
  display.draw_rectangle(rect_border, right, top, last_x, last_y);  // legend panel
  display.draw_rectangle(rect_border, 0, top, right, last_y);       // drawing area
  display.draw_rectangle(rect_border, 0, 0, last_x, top);           // status bar

  // Truncated toward zero: 25 rows give 4.5, so row 4.
  layout.legend_row = static_cast<int16_t>(layout.video_config.text_rows * 0.1 + 2.0);
  layout.legend_column = static_cast<int16_t>(
      layout.video_config.text_columns * static_cast<double>(layout.drawing_fraction) + 2.0);
  draw_legend(t);

  display.set_text_color(15);
  display.set_line_style(0xFFFF);
}

void clear_drawing_area(Touchtest& t) {
  const ScreenLayout& layout = t.layout;
  Display& display = t.display;
  const double right = drawing_right(layout);
  const double top = frame_status_bottom(layout);
  const double last_y = layout.screen_height - 1;
  display.set_color(0);
  display.draw_rectangle(rect_filled, 0, top, right, last_y);
  display.set_color(15);
  display.draw_rectangle(rect_border, 0, top, right, last_y);
  // Traces are drawn in green.
  display.set_color(2);
}

}  // namespace touchtest
