// The video adapter: mode table, indexed memory and the character generator.
//
// Mode table (what config() reports):
//   VGA  18  640 x 480, 16 colours, 4 bits per pixel, 80 x 30 cells of 8 x 16.
//   VGA   3  start-up text mode, 80 x 25, 16 colours, no pixels.
//   Herc  8  720 x 348, 2 colours, 1 bit per pixel, 80 x 25 cells of 9 x 14; the glyph fills the
//            cell's left 8 columns and the 9th stays blank; the last cell row is cut at pixel
//            row 347 (25 x 14 = 350).
//   Herc  7  start-up text mode, 80 x 25, 2 colours, no pixels.
// Where the adapter gives no figure of its own: one video page in every mode; memory 256 KB
// on the VGA and 64 KB on the Hercules card; monitor 16 (analogue colour) on the VGA and
// 1 (monochrome) on the Hercules.

#include "platform/video.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/font_data.h"

namespace pc {

namespace {

struct ModeInfo {
  int16_t mode;
  int width;
  int height;
  int cell_width;
  int cell_height;
  int16_t text_columns;
  int16_t text_rows;
  int16_t colours;
  int16_t bits_per_pixel;
};

constexpr ModeInfo vga_graphics{mode_vga_graphics, 640, 480, 8, 16, 80, 30, 16, 4};
constexpr ModeInfo vga_text{mode_vga_text, 0, 0, 8, 16, 80, 25, 16, 0};
constexpr ModeInfo hercules_graphics{mode_hercules_graphics, 720, 348, 9, 14, 80, 25, 2, 1};
constexpr ModeInfo mono_text{mode_mono_text, 0, 0, 9, 14, 80, 25, 2, 0};

constexpr int16_t video_pages = 1;
constexpr int16_t vga_memory_kb = 256;
constexpr int16_t hercules_memory_kb = 64;
constexpr int16_t monitor_analogue_colour = 16;
constexpr int16_t monitor_mono = 1;

constexpr const ModeInfo* vga_modes[] = {&vga_graphics, &vga_text};
constexpr const ModeInfo* hercules_modes[] = {&hercules_graphics, &mono_text};

// The mode the adapter has under that number, or nullptr.
const ModeInfo* find_mode(Adapter adapter, int16_t mode) {
  const bool vga = adapter == Adapter::vga;
  if (mode == mode_default) return vga ? &vga_text : &mono_text;
  for (const ModeInfo* m : vga ? std::span(vga_modes) : std::span(hercules_modes)) {
    if (m->mode == mode) return m;
  }
  return nullptr;
}

}  // namespace

VideoAdapter::VideoAdapter(Adapter adapter) : adapter_(adapter), mode_(0) {
  set_mode(mode_default);
}

int16_t VideoAdapter::set_mode(int16_t mode) {
  const ModeInfo* m = find_mode(adapter_, mode);
  if (m == nullptr) return 0;
  mode_ = m->mode;
  width_ = m->width;
  height_ = m->height;
  cell_width_ = m->cell_width;
  cell_height_ = m->cell_height;
  max_colour_ = static_cast<uint8_t>(m->colours - 1);
  memory_.assign(static_cast<size_t>(width_) * height_, 0);
  cursor_ = TextPosition{};
  text_colour_ = 15;
  ++generation_;
  row_generations_.assign(static_cast<size_t>(height_), generation_);
  block_generations_.assign(static_cast<size_t>(height_) * blocks_per_row(), generation_);
  return m->text_rows;
}

VideoConfig VideoAdapter::config() const {
  const ModeInfo& m = *find_mode(adapter_, mode_);
  const bool vga = adapter_ == Adapter::vga;
  VideoConfig c;
  c.pixel_width = static_cast<int16_t>(m.width);
  c.pixel_height = static_cast<int16_t>(m.height);
  c.text_columns = m.text_columns;
  c.text_rows = m.text_rows;
  c.colours = m.colours;
  c.bits_per_pixel = m.bits_per_pixel;
  c.video_pages = video_pages;
  c.mode = m.mode;
  c.adapter = static_cast<int16_t>(adapter_);
  c.monitor = vga ? monitor_analogue_colour : monitor_mono;
  c.memory = vga ? vga_memory_kb : hercules_memory_kb;
  return c;
}

uint8_t VideoAdapter::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return memory_[static_cast<size_t>(y) * width_ + x];
}

void VideoAdapter::plot(int x, int y, uint8_t colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t& p = memory_[static_cast<size_t>(y) * width_ + x];
  const uint8_t value = std::min(colour, max_colour_);
  if (p != value) {
    p = value;
    ++generation_;
    mark_changed(y, y, x, x);
  }
}

void VideoAdapter::line(int x0, int y0, int x1, int y1, uint8_t colour, uint16_t style) {
  const int dx = std::abs(x1 - x0);
  const int dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1;
  const int sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (unsigned step = 0;; ++step) {
    if (style & (0x8000u >> (step % 16))) plot(x0, y0, colour);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void VideoAdapter::fill_span(int x0, int x1, int y, uint8_t colour) {
  if (y < 0 || y >= height_) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width_ - 1);
  if (x0 > x1) return;
  const uint8_t value = std::min(colour, max_colour_);
  uint8_t* const first = memory_.data() + static_cast<size_t>(y) * width_ + x0;
  uint8_t* const end = first + (x1 - x0 + 1);
  // All of them equal to value already: the first is, and each is equal to the one after it.
  const auto count = static_cast<size_t>(end - first);
  if (*first == value && std::memcmp(first, first + 1, count - 1) == 0) return;
  std::fill(first, end, value);
  ++generation_;
  mark_changed(y, y, x0, x1);
}

void VideoAdapter::fill_rect(int x0, int y0, int x1, int y1, uint8_t colour) {
  Filled rect{std::max(x0, 0),
              std::max(y0, 0),
              std::min(x1, width_ - 1),
              std::min(y1, height_ - 1),
              std::min(colour, max_colour_),
              generation_};
  if (rect == filled_) return;
  for (int y = rect.y0; y <= rect.y1; ++y) fill_span(rect.x0, rect.x1, y, rect.colour);
  rect.generation = generation_;
  filled_ = rect;
}

void VideoAdapter::clear() {
  // Nothing drawn since the last clear: the memory is still all 0.
  if (generation_ == cleared_) return;
  std::fill(memory_.begin(), memory_.end(), uint8_t{0});
  cleared_ = ++generation_;
  rows_changed(0, height_ - 1);
}

void VideoAdapter::rows_changed(int first, int last) {
  mark_changed(first, last, 0, width_ - 1);
}

void VideoAdapter::mark_changed(int first, int last, int first_x, int last_x) {
  // No rows before a mode is set (a clear then changes none).
  if (last < first || last_x < first_x) return;
  std::fill(row_generations_.begin() + first, row_generations_.begin() + (last + 1), generation_);
  const auto per_row = static_cast<size_t>(blocks_per_row());
  const auto first_block = static_cast<size_t>(first_x / block_width);
  const auto end_block = static_cast<size_t>(last_x / block_width) + 1;
  for (int y = first; y <= last; ++y) {
    uint64_t* const row = block_generations_.data() + static_cast<size_t>(y) * per_row;
    std::fill(row + first_block, row + end_block, generation_);
  }
}

int VideoAdapter::text_rows() const {
  return find_mode(adapter_, mode_)->text_rows;
}

int VideoAdapter::text_columns() const {
  return find_mode(adapter_, mode_)->text_columns;
}

std::span<const uint8_t> VideoAdapter::glyph(uint8_t ch) const {
  if (cell_height_ == 14) return std::span<const uint8_t>(font::glyphs_8x14[ch], 14);
  return std::span<const uint8_t>(font::glyphs_8x16[ch], 16);
}

void VideoAdapter::paint_cell(int row, int column, uint8_t ch, uint8_t colour) {
  if (!graphics() || row < 1 || column < 1 || row > text_rows() || column > text_columns()) return;
  const uint8_t ink = std::min(colour, max_colour_);
  const int left = (column - 1) * cell_width_;
  const int top = (row - 1) * cell_height_;
  const auto rows = glyph(ch);
  bool changed = false;
  for (int r = 0; r < cell_height_ && top + r < height_; ++r) {
    uint8_t* line = &memory_[static_cast<size_t>(top + r) * width_ + left];
    for (int c = 0; c < cell_width_; ++c) {
      // Glyphs are 8 wide; a wider cell keeps its extra columns in the background colour.
      const bool on = c < 8 && (rows[r] & (0x80 >> c)) != 0;
      const uint8_t value = on ? ink : 0;
      changed |= line[c] != value;
      line[c] = value;
    }
  }
  if (changed) {
    ++generation_;
    mark_changed(top, std::min(top + cell_height_, height_) - 1, left, left + cell_width_ - 1);
  }
}

void VideoAdapter::teletype(std::string_view text) {
  const int rows = text_rows();
  const int columns = text_columns();
  // The next row; from the last row the screen scrolls up one cell row instead, with the
  // bottom row blank, as the BIOS teletype does.
  const auto next_row = [&] {
    if (cursor_.row != rows) {
      ++cursor_.row;
      return;
    }
    if (memory_.empty()) return;
    const size_t shift = std::min(memory_.size(), static_cast<size_t>(cell_height_) * width_);
    std::memmove(memory_.data(), memory_.data() + shift, memory_.size() - shift);
    std::fill(memory_.end() - static_cast<std::ptrdiff_t>(shift), memory_.end(), uint8_t{0});
    ++generation_;
    rows_changed(0, height_ - 1);
  };
  for (const char c : text) {
    if (c == '\r') {
      cursor_.column = 1;
    } else if (c == '\n') {
      next_row();
    } else {
      paint_cell(cursor_.row, cursor_.column, static_cast<uint8_t>(c), text_colour_);
      if (++cursor_.column > columns) {
        cursor_.column = 1;
        next_row();
      }
    }
  }
}

}  // namespace pc
