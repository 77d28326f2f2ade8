#pragma once
// The video adapter: its modes, its memory (one palette index per pixel) and the character
// generator that paints text cells into it. The display operations of the programs draw into
// this memory; the host shows it in a window, the simulation lets tests read it.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pc {

enum class Adapter : int16_t { vga = 8, hercules = 32 };

inline constexpr int16_t mode_vga_graphics = 18;      // 640 x 480, 16 colours, 80 x 30 cells 8 x 16
inline constexpr int16_t mode_hercules_graphics = 8;  // 720 x 348, monochrome, 80 x 25 cells 9 x 14
inline constexpr int16_t mode_default = -1;           // the mode found at start-up
inline constexpr int16_t mode_vga_text = 3;           // start-up mode of a VGA
inline constexpr int16_t mode_mono_text = 7;          // start-up mode of a Hercules

// The video configuration record, in the order the graphics library fills it.
struct VideoConfig {
  int16_t pixel_width = 0;
  int16_t pixel_height = 0;
  int16_t text_columns = 0;
  int16_t text_rows = 0;
  int16_t colours = 0;
  int16_t bits_per_pixel = 0;
  int16_t video_pages = 0;
  int16_t mode = 0;
  int16_t adapter = 0;
  int16_t monitor = 0;
  int16_t memory = 0;  // kilobytes
  bool operator==(const VideoConfig&) const = default;
};

// (row, column), counted from 1 at the top-left character cell.
struct TextPosition {
  int16_t row = 1;
  int16_t column = 1;
  bool operator==(const TextPosition&) const = default;
};

// The standard 16-colour palette as 0xRRGGBB.
inline constexpr std::array<uint32_t, 16> palette_rgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The Hercules monitor's colours as 0xRRGGBB: black and its foreground, a pale amber.
inline constexpr std::array<uint32_t, 2> hercules_palette_rgb = {0x000000, 0xFFCC66};

// The palette of an adapter: the 16 colours of the VGA, or the Hercules monitor's two.
constexpr std::span<const uint32_t> adapter_palette(Adapter adapter) {
  if (adapter == Adapter::hercules) return hercules_palette_rgb;
  return palette_rgb;
}

class VideoAdapter {
 public:
  explicit VideoAdapter(Adapter adapter);

  Adapter adapter() const { return adapter_; }

  // Sets a mode: 18 on a VGA, 8 on a Hercules, -1 for the start-up text mode. Clears the
  // memory, puts the cursor at (1, 1) and the text colour at 15. Returns the number of text
  // rows, or 0 when the adapter has no such mode (the mode then stays as it was).
  int16_t set_mode(int16_t mode);
  VideoConfig config() const;
  int16_t mode() const { return mode_; }
  bool graphics() const { return width_ > 0; }

  int width() const { return width_; }
  int height() const { return height_; }
  // The adapter memory, row by row, one palette index per pixel (0 or 1 in monochrome).
  std::span<const uint8_t> memory() const { return memory_; }
  uint8_t pixel(int x, int y) const;
  // Sets one pixel; outside the screen nothing happens. An index above the mode's largest
  // counts as the largest.
  void plot(int x, int y, uint8_t colour);
  // A line from (x0, y0) to (x1, y1), both ends included (Bresenham): one dot when they are
  // the same point. style is a 16-pixel pattern, bit 15 for the first pixel of the line;
  // pixels off the screen are skipped one by one, so the visible part keeps its place in the
  // pattern.
  void line(int x0, int y0, int x1, int y1, uint8_t colour, uint16_t style = 0xFFFF);
  // plot() for every pixel from (x0, y) to (x1, y), both included, at the cost of one.
  void fill_span(int x0, int x1, int y, uint8_t colour);
  // fill_span() for the rows y0 to y1. The same rectangle filled again with nothing drawn in
  // between costs nothing (a stream of clear commands repaints the same area).
  void fill_rect(int x0, int y0, int x1, int y1, uint8_t colour);
  // Fills the whole screen with colour 0.
  void clear();

  // Character cells.
  int cell_width() const { return cell_width_; }
  int cell_height() const { return cell_height_; }
  int text_rows() const;
  int text_columns() const;
  // Repaints the whole cell at (row, column): the glyph of ch in colour on colour 0.
  // Cells outside the screen are ignored; a cell that runs past the bottom edge is clipped.
  void paint_cell(int row, int column, uint8_t ch, uint8_t colour);
  // The glyph of ch: cell_height() rows of 8 bits, bit 7 leftmost.
  std::span<const uint8_t> glyph(uint8_t ch) const;

  // The console cursor and the colour of text written at it.
  TextPosition cursor() const { return cursor_; }
  void set_cursor(TextPosition position) { cursor_ = position; }
  uint8_t text_colour() const { return text_colour_; }
  void set_text_colour(uint8_t colour) { text_colour_ = colour; }
  // Text at the cursor in the text colour, as the console shows standard output: each
  // character paints its cell and moves the cursor right, wrapping to the next row after the
  // last column; CR goes to column 1, LF to the next row. Only meaningful in a graphics mode.
  void teletype(std::string_view text);

  // Grows by one with every change of the memory or the mode; lets a presenter skip frames
  // that did not change.
  uint64_t generation() const { return generation_; }
  // The generation at which each row of the memory last changed (a mode set changes them all),
  // so that a presenter need look only at rows changed since the generation it showed.
  std::span<const uint64_t> row_generations() const { return row_generations_; }
  // Each row is also kept in blocks of block_width pixels (a cache line of memory), the last
  // one cut short: the generation at which each block last changed, row by row,
  // blocks_per_row() to a row. A presenter compares only the blocks changed since the
  // generation it showed, instead of whole rows.
  static constexpr int block_width = 64;
  int blocks_per_row() const { return (width_ + block_width - 1) / block_width; }
  std::span<const uint64_t> block_generations() const { return block_generations_; }

 private:
  // The memory's rows first..last changed at the current generation, every column of them.
  void rows_changed(int first, int last);
  // Rows first..last changed at the current generation, in columns first_x..last_x only.
  void mark_changed(int first, int last, int first_x, int last_x);

  Adapter adapter_;
  int16_t mode_;
  int width_ = 0;
  int height_ = 0;
  int cell_width_ = 8;
  int cell_height_ = 16;
  uint8_t max_colour_ = 15;
  std::vector<uint8_t> memory_;
  std::vector<uint64_t> row_generations_;
  std::vector<uint64_t> block_generations_;
  TextPosition cursor_;
  uint8_t text_colour_ = 15;
  uint64_t generation_ = 0;
  // The last rectangle fill_rect filled, and the generation it left: while the generation
  // has not moved, the rectangle still holds its colour.
  struct Filled {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    uint8_t colour = 0;
    uint64_t generation = ~uint64_t{0};
    bool operator==(const Filled&) const = default;
  } filled_;
  uint64_t cleared_ = ~uint64_t{0};  // the generation that clear() left
};

}  // namespace pc
