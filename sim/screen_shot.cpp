// Reading a screen shot back: pixels, pixel counts, and text cells recognised by their glyphs.

#include <algorithm>
#include <array>
#include <utility>

#include "sim/sim_core.h"

namespace sim {

namespace {

// The order in which glyphs are tried, so that a glyph shared by two codes reads as the
// printable ASCII character.
constexpr std::array<uint8_t, 256> match_order = [] {
  std::array<uint8_t, 256> order{};
  int n = 0;
  for (int c = 0x20; c < 0x7F; ++c) order[n++] = static_cast<uint8_t>(c);
  for (int c = 0; c < 0x20; ++c) order[n++] = static_cast<uint8_t>(c);
  for (int c = 0x7F; c < 0x100; ++c) order[n++] = static_cast<uint8_t>(c);
  return order;
}();

}  // namespace

ScreenShot ScreenShot::of_pixels(const pc::VideoAdapter& adapter, std::vector<uint8_t> pixels) {
  ScreenShot shot;
  shot.taken_ = true;
  shot.width_ = adapter.width();
  shot.height_ = adapter.height();
  shot.mode_ = adapter.mode();
  shot.cell_width_ = adapter.cell_width();
  shot.cell_height_ = adapter.cell_height();
  shot.font_ = &adapter;
  pixels.resize(static_cast<size_t>(shot.width_) * shot.height_);
  shot.pixels_ = std::move(pixels);
  return shot;
}

uint8_t ScreenShot::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<size_t>(y) * width_ + x];
}

int ScreenShot::colour_at_cell(int row, int column) const {
  const int x0 = (column - 1) * cell_width_;
  const int y0 = (row - 1) * cell_height_;
  for (int y = y0; y < y0 + cell_height_; ++y) {
    for (int x = x0; x < x0 + cell_width_; ++x) {
      if (const uint8_t c = pixel(x, y); c != 0) return c;
    }
  }
  return 0;
}

std::string ScreenShot::text(int row, int column, int len) const {
  std::string text;
  for (int i = 0; i < len; ++i) {
    const int col = column + i;
    const int x0 = (col - 1) * cell_width_;
    const int y0 = (row - 1) * cell_height_;
    const int colour = colour_at_cell(row, col);
    if (colour == 0) {
      text += ' ';
      continue;
    }
    // The cell as rows of bits in its one colour; any other colour in it matches nothing.
    std::array<uint16_t, 32> rows{};
    bool single_colour = true;
    const int visible_rows = std::min(cell_height_, height_ - y0);
    for (int r = 0; r < visible_rows && r < 32; ++r) {
      for (int b = 0; b < cell_width_ && b < 16; ++b) {
        const uint8_t c = pixel(x0 + b, y0 + r);
        if (c == colour) {
          rows[r] |= static_cast<uint16_t>(0x8000u >> b);
        } else if (c != 0) {
          single_colour = false;
        }
      }
    }
    char found = '?';
    if (single_colour && font_ != nullptr) {
      for (uint8_t ch : match_order) {
        const auto glyph = font_->glyph(ch);
        bool same = true;
        for (int r = 0; r < visible_rows && same; ++r) {
          const uint16_t want = r < static_cast<int>(glyph.size()) ? glyph[r] << 8 : 0;
          uint16_t got = rows[r];
          // A cell wider than the glyph: its ninth column may repeat the eighth (the line
          // drawing characters of a monochrome adapter do) or stay blank.
          if (cell_width_ > 8) {
            const uint16_t ninth = got & 0x0080u;
            const uint16_t eighth = (want & 0x0100u) >> 1;
            if (ninth == 0 || ninth == eighth) got &= 0xFF00u;
          }
          same = got == want;
        }
        if (same) {
          found = static_cast<char>(ch);
          break;
        }
      }
    }
    text += found;
  }
  return text;
}

int ScreenShot::count(uint8_t colour, int x1, int y1, int x2, int y2) const {
  const int left = std::max(std::min(x1, x2), 0);
  const int right = std::min(std::max(x1, x2), width_ - 1);
  const int top = std::max(std::min(y1, y2), 0);
  const int bottom = std::min(std::max(y1, y2), height_ - 1);
  int n = 0;
  for (int y = top; y <= bottom; ++y) {
    const uint8_t* p = pixels_.data() + static_cast<size_t>(y) * width_;
    n += static_cast<int>(std::count(p + left, p + right + 1, colour));
  }
  return n;
}

}  // namespace sim
