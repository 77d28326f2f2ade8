// The adapter's picture on a window surface: where it sits at each window size, which adapter
// pixel the mouse is over, and that a frame leaves the surface equal to the memory scaled up
// (black around it) while sending only the changed bands. The surfaces are plain memory: no
// display is needed.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/window/pointer_event.h"
#include "host/window/window_picture.h"
#include "platform/video.h"

namespace host {
namespace {

struct PlacementCase {
  int width, height, window_width, window_height;
  Placement expected;
};

TEST(WindowPicture, PlacementIsTheLargestWholeScaleCentred) {
  const PlacementCase cases[] = {
      {640, 480, 1280, 960, {640, 480, 2, 0, 0}},     // the default window
      {640, 480, 640, 480, {640, 480, 1, 0, 0}},      // at its own size
      {640, 480, 1300, 1001, {640, 480, 2, 10, 20}},  // bars, the odd pixel below
      {640, 480, 2000, 960, {640, 480, 2, 360, 0}},   // wide: the height decides
      {640, 480, 1919, 1440, {640, 480, 2, 319, 240}},
      {640, 480, 600, 400, {640, 480, 1, -20, -40}},  // smaller: cropped, never below 1
      {720, 348, 1280, 1024, {720, 348, 1, 280, 338}},
  };
  for (const PlacementCase& c : cases)
    EXPECT_EQ(place_picture(c.width, c.height, c.window_width, c.window_height), c.expected)
        << c.window_width << " x " << c.window_height;
}

SDL_Event motion(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

TEST(WindowPicture, PointerIsAtTheAdapterPixelUnderItKeptToThePicture) {
  const Placement p{640, 480, 2, 10, 20};
  struct {
    int x, y, expected_x, expected_y;
  } cases[] = {
      {10, 20, 0, 0},        {11, 21, 0, 0},   {12, 22, 1, 1},
      {1289, 979, 639, 479}, {0, 0, 0, 0},     {1299, 1000, 639, 479},  // the bars
      {5, 500, 0, 240},      {651, 3, 320, 0},
  };
  for (const auto& c : cases) {
    const auto e = pointer_event(motion(c.x, c.y), p);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind, PointerEvent::Kind::move);
    EXPECT_EQ(e->x, c.expected_x) << c.x << ", " << c.y;
    EXPECT_EQ(e->y, c.expected_y) << c.x << ", " << c.y;
  }
  SDL_Event press{};
  press.type = SDL_MOUSEBUTTONDOWN;
  press.button.button = SDL_BUTTON_RIGHT;
  press.button.x = 30;
  press.button.y = 40;
  const auto e = pointer_event(press, p);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, PointerEvent::Kind::press);
  EXPECT_EQ(e->button, PointerEvent::Button::right);
  EXPECT_EQ(e->x, 10);
  EXPECT_EQ(e->y, 10);
  press.button.button = SDL_BUTTON_X1;
  EXPECT_FALSE(pointer_event(press, p).has_value());
}

// A small adapter on a surface of its own, with the frame checked against the memory.
class PictureOnSurface : public testing::Test {
 protected:
  static constexpr int width = 40;
  static constexpr int height = 80;

  void SetUp() override {
    for (size_t i = 0; i < colours.size(); ++i) colours[i] = 0x010101 * (i + 1);
    memory.assign(width * height, 3);
  }
  void TearDown() override {
    if (surface) SDL_FreeSurface(surface);
  }
  void make_surface(int w, int h) {
    surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
    ASSERT_NE(surface, nullptr);
    SDL_FillRect(surface, nullptr, 0xABCDEF);  // what was there before
  }
  uint32_t at(int x, int y) const {
    const auto* row = reinterpret_cast<const uint32_t*>(
        static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch);
    return row[x] & 0xFFFFFF;
  }
  // Every surface pixel is the colour of the adapter pixel it shows, or black outside.
  void expect_surface_shows_memory(const Placement& p) const {
    int wrong = 0;
    for (int y = 0; y < surface->h; ++y) {
      for (int x = 0; x < surface->w; ++x) {
        const int ax = x - p.x;
        const int ay = y - p.y;
        const bool inside = ax >= 0 && ay >= 0 && ax < width * p.scale && ay < height * p.scale;
        const uint32_t expected =
            inside ? colours[memory[(ay / p.scale) * width + ax / p.scale] & 15] : 0;
        wrong += at(x, y) != expected;
      }
    }
    EXPECT_EQ(wrong, 0) << "surface pixels that do not show the memory";
  }

  std::array<uint32_t, 16> colours{};
  std::vector<uint8_t> memory;
  SDL_Surface* surface = nullptr;
};

TEST_F(PictureOnSurface, AFrameDrawsOnlyTheChangedBandsAndTheSurfaceShowsTheMemory) {
  make_surface(3 * width + 5, 3 * height + 4);
  WindowPicture picture(width, height, colours);
  picture.set_surface(surface);
  const Placement p = picture.placement();
  ASSERT_EQ(p, (Placement{width, height, 3, 2, 2}));

  // The first frame is the whole surface, bars included.
  auto changed = picture.draw(memory);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].w, surface->w);
  EXPECT_EQ(changed[0].h, surface->h);
  expect_surface_shows_memory(p);

  // Nothing changed: nothing to send.
  EXPECT_TRUE(picture.draw(memory).empty());

  // Two bands: rows 4 to 5 (columns 7 to 12) and row 20 (column 39, at the right edge).
  memory[4 * width + 7] = 9;
  memory[5 * width + 12] = 14;
  memory[20 * width + 39] = 1;
  changed = picture.draw(memory);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].x, p.x + 7 * 3);
  EXPECT_EQ(changed[0].y, p.y + 4 * 3);
  EXPECT_EQ(changed[0].w, 6 * 3);
  EXPECT_EQ(changed[0].h, 2 * 3);
  EXPECT_EQ(changed[1].x, p.x + 39 * 3);
  EXPECT_EQ(changed[1].y, p.y + 20 * 3);
  EXPECT_EQ(changed[1].w, 3);
  EXPECT_EQ(changed[1].h, 3);
  expect_surface_shows_memory(p);

  // Every other row changed, 40 bands: one rectangle around them all.
  for (int y = 0; y < height; y += 2) memory[y * width + y % width] ^= 5;
  changed = picture.draw(memory);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].y, p.y);
  EXPECT_EQ(changed[0].h, 79 * 3);
  expect_surface_shows_memory(p);

  // A new surface (the window resized) is drawn whole.
  SDL_FreeSurface(surface);
  make_surface(width - 6, height - 4);
  picture.set_surface(surface);
  EXPECT_EQ(picture.placement(), (Placement{width, height, 1, -3, -2}));
  changed = picture.draw(memory);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].w, surface->w);
  expect_surface_shows_memory(picture.placement());
  memory[0] = 7;  // cropped away: the frame changes nothing visible
  EXPECT_TRUE(picture.draw(memory).empty());
  memory[(height - 3) * width + width - 4] = 7;
  changed = picture.draw(memory);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].x, width - 7);
  EXPECT_EQ(changed[0].y, height - 5);
  expect_surface_shows_memory(picture.placement());
}

// Given the adapter's row and block generations, a frame compares only the rows and the
// blocks of them changed since the last one: after every kind of drawing the surface still
// shows the memory, and only the part of the rows the drawing changed is sent.
TEST(WindowPicture, WithTheAdaptersRowGenerationsEachFrameStillShowsTheMemory) {
  pc::VideoAdapter video(pc::Adapter::vga);
  ASSERT_GT(video.set_mode(pc::mode_vga_graphics), 0);
  const int width = video.width();
  const int height = video.height();
  std::array<uint32_t, 16> colours{};
  for (size_t i = 0; i < colours.size(); ++i) colours[i] = 0x010101 * (i + 1);
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888);
  ASSERT_NE(surface, nullptr);
  WindowPicture picture(width, height, colours);
  picture.set_surface(surface);
  auto frame = [&] {
    return picture.draw(video.memory(), video.row_generations(), video.generation(),
                        video.block_generations());
  };
  auto wrong_pixels = [&] {
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(
          static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch);
      for (int x = 0; x < width; ++x)
        wrong += (row[x] & 0xFFFFFF) != colours[video.pixel(x, y) & 15];
    }
    return wrong;
  };
  frame();
  ASSERT_EQ(wrong_pixels(), 0);

  struct Step {
    const char* what;
    std::function<void()> draw;
    int first_row, last_row;        // where the frame's rectangles may lie
    int first_column, last_column;  // (the picture is drawn at scale 1)
  };
  const int right = width - 1;
  const int bottom = height - 1;
  const Step steps[] = {
      {"a pixel", [&] { video.plot(5, 7, 3); }, 7, 7, 5, 5},
      {"a span", [&] { video.fill_span(0, 639, 200, 9); }, 200, 200, 0, right},
      {"a rectangle", [&] { video.fill_rect(10, 100, 20, 120, 4); }, 100, 120, 10, 20},
      {"the same rectangle again", [&] { video.fill_rect(10, 100, 20, 120, 4); }, 0, -1, 0, -1},
      {"a cell", [&] { video.paint_cell(2, 3, 'A', 14); }, 16, 31, 16, 23},
      {"pixels at both ends of a row, and one put back as it was",
       [&] {
         video.plot(0, 300, 2);
         video.plot(639, 300, 2);
         video.plot(320, 300, 5);
         video.plot(320, 300, 0);
       },
       300, 300, 0, right},
      {"a pixel in the last block of a row, then one in its first block",
       [&] {
         video.plot(630, 301, 6);
         video.plot(63, 301, 6);
       },
       301, 301, 63, 630},
      {"a pixel drawn and put back",
       [&] {
         video.plot(100, 310, 7);
         video.plot(100, 310, 0);
       },
       0, -1, 0, -1},
      {"text that scrolls",
       [&] {
         video.set_cursor({30, 1});
         video.teletype("B\n");
       },
       0, bottom, 0, right},
      {"a clear", [&] { video.clear(); }, 0, bottom, 0, right},
      {"a pixel after the clear", [&] { video.plot(639, 479, 15); }, 479, 479, 639, 639},
  };
  for (const Step& step : steps) {
    step.draw();
    const auto changed = frame();
    EXPECT_EQ(wrong_pixels(), 0) << step.what;
    if (step.last_row < step.first_row) {
      EXPECT_TRUE(changed.empty()) << step.what;
    }
    for (const SDL_Rect& r : changed) {
      EXPECT_GE(r.y, step.first_row) << step.what;
      EXPECT_LE(r.y + r.h - 1, step.last_row) << step.what;
      EXPECT_GE(r.x, step.first_column) << step.what;
      EXPECT_LE(r.x + r.w - 1, step.last_column) << step.what;
    }
  }
  SDL_FreeSurface(surface);
}

}  // namespace
}  // namespace host
