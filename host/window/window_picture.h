#pragma once
// The adapter's picture on the window's surface: integer-scaled, centred, black around it, and
// redrawn only where the adapter memory changed since the last frame.
//
// The picture keeps a copy of the memory it last drew. A frame compares the memory with it row
// by row, redraws the bands of rows that changed (from their first to their last changed
// column) and returns their rectangles on the surface, so that only those go to the display.
// Given the adapter's row generations, it compares only the rows changed since the generation
// it drew last.

#include <SDL.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace host {

// Where the picture sits in a window: its size in adapter pixels, the whole number of window
// pixels per adapter pixel (the largest that fits, at least 1) and the window position of its
// top-left corner, centred (negative where a window smaller than the picture crops it).
struct Placement {
  int width = 0;
  int height = 0;
  int scale = 1;
  int x = 0;
  int y = 0;
  bool operator==(const Placement&) const = default;
};

Placement place_picture(int width, int height, int window_width, int window_height);

class WindowPicture {
 public:
  // colours: the pixel value on the surface of each palette index (the index is taken modulo
  // 16). The surface must have 4 bytes per pixel.
  WindowPicture(int width, int height, const std::array<uint32_t, 16>& colours);

  // A surface to draw on from the next frame: of a new size (the window was resized) or lost
  // (the X server dropped the window's contents). The next frame draws it whole.
  void set_surface(SDL_Surface* surface);
  const Placement& placement() const { return placement_; }

  // Draws what changed since the last frame (everything after set_surface) and returns the
  // rectangles of the surface that changed; empty when nothing did. row_generations and
  // generation, when given, are the adapter's (pc::VideoAdapter::row_generations()): a row
  // whose generation is not past the one drawn last is taken to be unchanged. So is a block of
  // a changed row, when block_generations (pc::VideoAdapter::block_generations()) are given
  // too: only the blocks changed are compared.
  std::span<const SDL_Rect> draw(std::span<const uint8_t> memory,
                                 std::span<const uint64_t> row_generations = {},
                                 uint64_t generation = 0,
                                 std::span<const uint64_t> block_generations = {});

 private:
  struct Columns {
    int first;
    int last;
  };
  Columns changed_columns(const uint8_t* now, const uint8_t* before) const;
  Columns changed_columns(const uint8_t* now, const uint8_t* before,
                          std::span<const uint64_t> blocks, uint64_t since) const;
  void draw_band(std::span<const uint8_t> memory, int first_row, int last_row, int first_column,
                 int last_column);

  int width_;
  int height_;
  std::array<uint32_t, 16> colours_;
  SDL_Surface* surface_ = nullptr;
  Placement placement_;
  bool whole_ = true;
  uint64_t drawn_generation_ = 0;   // the adapter's generation that shown_ holds, if given
  std::vector<uint8_t> shown_;      // the memory as last drawn
  std::vector<int> source_column_;  // the picture column under each surface column, or -1
  std::vector<SDL_Rect> changed_;
};

}  // namespace host
