// The display operations: a small software renderer over the video adapter's memory.

#include "touchtest/screen/display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace touchtest {

namespace {

// A colour index as the adapter takes it; the adapter caps it at the mode's largest.
uint8_t palette_index(int16_t colour) {
  return static_cast<uint8_t>(std::clamp<int16_t>(colour, 0, 255));
}

// A real coordinate taken to the nearest pixel; halves go to the larger pixel (34.5 -> 35,
// -0.5 -> 0), the same way everywhere on the screen. Values past the 16-bit pixel range,
// and NaN, are held at its ends.
int nearest_pixel(double v) {
  if (!(v >= -32768.0)) return -32768;
  if (v > 32767.0) return 32767;
  return static_cast<int>(std::floor(v + 0.5));
}

}  // namespace

int16_t Display::set_video_mode(int16_t mode) {
  line_style_ = 0xFFFF;
  const int16_t rows = video_.set_mode(mode);
  if (rows != 0) move_to(0, 0);
  return rows;
}

void Display::get_video_config(VideoConfig& config) const {
  config = video_.config();
}

void Display::clear_screen(int16_t /*area*/) {
  video_.clear();
  video_.set_cursor(TextPosition{1, 1});
}

void Display::set_text_color(int16_t colour) {
  video_.set_text_colour(palette_index(colour));
}

int16_t Display::text_color() const {
  return video_.text_colour();
}

void Display::line_to(int16_t x, int16_t y) {
  video_.line(x_, y_, x, y, palette_index(colour_), line_style_);
  move_to(x, y);
}

void Display::draw_rectangle(int16_t style, double x1, double y1, double x2, double y2) {
  if (style != rect_border && style != rect_filled) return;
  const uint8_t ink = palette_index(colour_);
  const int left = std::min(nearest_pixel(x1), nearest_pixel(x2));
  const int right = std::max(nearest_pixel(x1), nearest_pixel(x2));
  const int top = std::min(nearest_pixel(y1), nearest_pixel(y2));
  const int bottom = std::max(nearest_pixel(y1), nearest_pixel(y2));
  // Only the part on the screen is visited.
  const int x0 = std::max(left, 0);
  const int x9 = std::min(right, video_.width() - 1);
  const int y0 = std::max(top, 0);
  const int y9 = std::min(bottom, video_.height() - 1);
  if (style == rect_filled) {
    video_.fill_rect(x0, y0, x9, y9, ink);
    return;
  }
  for (int y = y0; y <= y9; ++y) {
    const bool edge_row = y == top || y == bottom;
    if (edge_row) {
      video_.fill_span(x0, x9, y, ink);
    } else {
      video_.plot(left, y, ink);
      video_.plot(right, y, ink);
    }
  }
}

void Display::set_text_position(int16_t row, int16_t column) {
  video_.set_cursor(TextPosition{row, column});
}

TextPosition Display::get_text_position() const {
  return video_.cursor();
}

void Display::out_text(std::string_view text) {
  // Every character is a glyph (control codes included) painted over its whole cell; after
  // the last column the text goes on at column 1 of the next row. Cells off the screen are
  // not painted, but the position still moves.
  TextPosition at = video_.cursor();
  const int columns = video_.text_columns();
  const uint8_t colour = video_.text_colour();
  for (const char c : text) {
    video_.paint_cell(at.row, at.column, static_cast<uint8_t>(c), colour);
    if (++at.column > columns) {
      at.column = 1;
      ++at.row;
    }
  }
  video_.set_cursor(at);
}

void console_printf(pc::Console& console, const char* format, ...) {
  // Longer than any line the screen can show; longer output is cut at the buffer's end.
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n <= 0) return;
  console.write(
      std::string_view(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1)));
}

}  // namespace touchtest
