#pragma once
// The display operations of touchtest: what it asks of a PC graphics library with text
// output, as a small software renderer over the adapter's memory.
//
// Pixels are counted from the top-left corner, y growing downward. Text positions are
// (row, column) from 1. Colours are indices of the 16-colour palette.

#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "platform/console.h"
#include "platform/video.h"

namespace touchtest {

using pc::TextPosition;
using pc::VideoConfig;

inline constexpr int16_t rect_border = 2;  // _GBORDER
inline constexpr int16_t rect_filled = 3;  // _GFILLINTERIOR

class Display {
 public:
  explicit Display(pc::VideoAdapter& video) : video_(video) {}

  // 18, 8, or -1 for the mode in force at program start. Line style back to solid.
  int16_t set_video_mode(int16_t mode);
  void get_video_config(VideoConfig& config) const;
  // The whole screen black; text position (1, 1). The area argument is always 0.
  void clear_screen(int16_t area = 0);

  void set_color(int16_t colour) { colour_ = colour; }
  int16_t color() const { return colour_; }
  void set_text_color(int16_t colour);
  int16_t text_color() const;
  void set_line_style(uint16_t mask) { line_style_ = mask; }
  uint16_t line_style() const { return line_style_; }

  void move_to(int16_t x, int16_t y) {
    x_ = x;
    y_ = y;
  }
  // A line in the drawing colour from the current position to (x, y), both ends included,
  // clipped to the screen; (x, y) becomes current. To the same point it draws one dot.
  void line_to(int16_t x, int16_t y);
  int16_t current_x() const { return x_; }
  int16_t current_y() const { return y_; }
  // A one-pixel border (rect_border) or a filled box (rect_filled) in the drawing colour.
  // Corners are real numbers, each taken to the nearest pixel; clipped.
  void draw_rectangle(int16_t style, double x1, double y1, double x2, double y2);

  // Next text cell; the console cursor moves there too.
  void set_text_position(int16_t row, int16_t column);
  TextPosition get_text_position() const;
  // Written from the text position in the text colour; every cell is repainted whole, so
  // spaces erase; the text position and the console cursor end behind the text.
  void out_text(std::string_view text);
  void out_mem(const char* text, int16_t length) { out_text(std::string_view(text, length)); }

  pc::VideoAdapter& video() { return video_; }

 private:
  pc::VideoAdapter& video_;
  int16_t colour_ = 15;
  uint16_t line_style_ = 0xFFFF;
  int16_t x_ = 0;
  int16_t y_ = 0;
};

// A formatted print to the standard output stream, as printf would do it; the text shows at
// the console cursor. Formats into a fixed buffer: nothing is allocated.
void console_printf(pc::Console& console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace touchtest
