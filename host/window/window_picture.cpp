#include "host/window/window_picture.h"

#include <algorithm>
#include <cstring>

#include "platform/video.h"

namespace host {
namespace {

// More bands than this in one frame go to the display as the one rectangle around them all.
constexpr size_t band_limit = 32;

constexpr int block_width = pc::VideoAdapter::block_width;

}  // namespace

Placement place_picture(int width, int height, int window_width, int window_height) {
  Placement p;
  p.width = width;
  p.height = height;
  if (width > 0 && height > 0)
    p.scale = std::max(1, std::min(window_width / width, window_height / height));
  p.x = (window_width - width * p.scale) / 2;
  p.y = (window_height - height * p.scale) / 2;
  return p;
}

WindowPicture::WindowPicture(int width, int height, const std::array<uint32_t, 16>& colours)
    : width_(width), height_(height), colours_(colours) {}

void WindowPicture::set_surface(SDL_Surface* surface) {
  surface_ = surface;
  whole_ = true;
  if (!surface_) return;
  placement_ = place_picture(width_, height_, surface_->w, surface_->h);
  source_column_.assign(static_cast<size_t>(surface_->w), -1);
  for (int column = 0; column < surface_->w; ++column) {
    const int x = column - placement_.x;
    if (x >= 0 && x < width_ * placement_.scale) source_column_[column] = x / placement_.scale;
  }
}

std::span<const SDL_Rect> WindowPicture::draw(std::span<const uint8_t> memory,
                                              std::span<const uint64_t> row_generations,
                                              uint64_t generation,
                                              std::span<const uint64_t> block_generations) {
  changed_.clear();
  if (!surface_ || memory.size() < static_cast<size_t>(width_) * height_) return changed_;
  const bool locked = SDL_MUSTLOCK(surface_);
  if (locked && SDL_LockSurface(surface_) != 0) return changed_;
  // Rows whose generation has not moved since the last frame are not compared, nor are the
  // blocks of a changed row whose generation has not moved.
  if (row_generations.size() != static_cast<size_t>(height_)) row_generations = {};
  const size_t blocks_per_row = (static_cast<size_t>(width_) + block_width - 1) / block_width;
  if (row_generations.empty() || block_generations.size() != blocks_per_row * height_)
    block_generations = {};
  const uint64_t since = drawn_generation_;
  drawn_generation_ = generation;

  if (whole_) {
    SDL_FillRect(surface_, nullptr, SDL_MapRGB(surface_->format, 0, 0, 0));
    draw_band(memory, 0, height_ - 1, 0, width_ - 1);
    shown_.assign(memory.begin(), memory.begin() + static_cast<size_t>(width_) * height_);
    changed_.assign(1, SDL_Rect{0, 0, surface_->w, surface_->h});
    whole_ = false;
  } else {
    // Bands of consecutive changed rows, each from its rows' first to last changed column.
    int band_first = -1;
    int band_left = width_;
    int band_right = -1;
    SDL_Rect around{0, 0, 0, 0};
    auto end_band = [&](int last_row) {
      draw_band(memory, band_first, last_row, band_left, band_right);
      const Placement& p = placement_;
      SDL_Rect r{p.x + band_left * p.scale, p.y + band_first * p.scale,
                 (band_right - band_left + 1) * p.scale, (last_row - band_first + 1) * p.scale};
      const SDL_Rect all{0, 0, surface_->w, surface_->h};
      SDL_Rect visible;
      if (SDL_IntersectRect(&r, &all, &visible)) {
        if (changed_.empty()) around = visible;
        SDL_UnionRect(&around, &visible, &around);
        changed_.push_back(visible);
      }
      band_first = -1;
      band_left = width_;
      band_right = -1;
    };
    for (int y = 0; y < height_; ++y) {
      if (!row_generations.empty() && row_generations[y] <= since) {
        if (band_first >= 0) end_band(y - 1);
        continue;
      }
      const uint8_t* now = memory.data() + static_cast<size_t>(y) * width_;
      uint8_t* before = shown_.data() + static_cast<size_t>(y) * width_;
      const auto [left, right] =
          block_generations.empty()
              ? changed_columns(now, before)
              : changed_columns(now, before,
                                block_generations.subspan(y * blocks_per_row, blocks_per_row),
                                since);
      if (left > right) {
        if (band_first >= 0) end_band(y - 1);
        continue;
      }
      std::memcpy(before + left, now + left, static_cast<size_t>(right - left + 1));
      if (band_first < 0) band_first = y;
      band_left = std::min(band_left, left);
      band_right = std::max(band_right, right);
    }
    if (band_first >= 0) end_band(height_ - 1);
    if (changed_.size() > band_limit) changed_.assign(1, around);
  }
  if (locked) SDL_UnlockSurface(surface_);
  return changed_;
}

// The first and the last column in which a row of the memory differs from the row as shown;
// first > last when they are equal.
WindowPicture::Columns WindowPicture::changed_columns(const uint8_t* now,
                                                      const uint8_t* before) const {
  if (std::memcmp(now, before, static_cast<size_t>(width_)) == 0) return {0, -1};
  int left = 0;
  while (now[left] == before[left]) ++left;
  int right = width_ - 1;
  while (now[right] == before[right]) --right;
  return {left, right};
}

// The same, looking only in the blocks changed after generation since: the others are as shown.
WindowPicture::Columns WindowPicture::changed_columns(const uint8_t* now, const uint8_t* before,
                                                      std::span<const uint64_t> blocks,
                                                      uint64_t since) const {
  const auto block_end = [&](size_t block) {
    return std::min(width_, static_cast<int>(block + 1) * block_width);
  };
  Columns found{0, -1};
  size_t block = 0;
  for (; block < blocks.size(); ++block) {
    if (blocks[block] <= since) continue;
    const int first = static_cast<int>(block) * block_width;
    const int end = block_end(block);
    int x = first;
    while (x < end && now[x] == before[x]) ++x;
    if (x == end) continue;
    found.first = x;
    break;
  }
  if (block == blocks.size()) return found;
  for (size_t last = blocks.size(); last-- > block;) {
    if (blocks[last] <= since) continue;
    const int first = static_cast<int>(last) * block_width;
    int x = block_end(last) - 1;
    while (x >= first && now[x] == before[x]) --x;
    if (x < first) continue;
    found.last = x;
    break;
  }
  return found;
}

// Paints picture rows first_row..last_row, columns first_column..last_column (from the copy
// of the memory being drawn) onto the surface, each pixel a scale x scale square, cropped to
// the surface.
void WindowPicture::draw_band(std::span<const uint8_t> memory, int first_row, int last_row,
                              int first_column, int last_column) {
  const Placement& p = placement_;
  const int left = std::max(0, p.x + first_column * p.scale);
  const int right = std::min(surface_->w, p.x + (last_column + 1) * p.scale);
  if (left >= right) return;
  const size_t row_bytes = static_cast<size_t>(right - left) * sizeof(uint32_t);
  for (int y = first_row; y <= last_row; ++y) {
    const uint8_t* source = memory.data() + static_cast<size_t>(y) * width_;
    const int top = std::max(0, p.y + y * p.scale);
    const int bottom = std::min(surface_->h, p.y + (y + 1) * p.scale);
    if (top >= bottom) continue;
    auto* first = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface_->pixels) +
                                              static_cast<size_t>(top) * surface_->pitch);
    for (int column = left; column < right; ++column)
      first[column] = colours_[source[source_column_[column]] & 15];
    for (int row = top + 1; row < bottom; ++row)
      std::memcpy(static_cast<uint8_t*>(surface_->pixels) +
                      static_cast<size_t>(row) * surface_->pitch +
                      static_cast<size_t>(left) * sizeof(uint32_t),
                  first + left, row_bytes);
  }
}

}  // namespace host
