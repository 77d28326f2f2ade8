// The video adapter: its modes and configuration, the teletype, the character generator.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/font_data.h"
#include "platform/video.h"

namespace {

using pc::Adapter;
using pc::VideoAdapter;
using pc::VideoConfig;

TEST(VideoMode, ConfigurationOfEveryMode) {
  struct Row {
    Adapter adapter;
    int16_t mode;
    int16_t rows;
    VideoConfig config;
    bool graphics;
  };
  const Row rows[] = {
      {Adapter::vga, 18, 30, {640, 480, 80, 30, 16, 4, 1, 18, 8, 16, 256}, true},
      {Adapter::vga, -1, 25, {0, 0, 80, 25, 16, 0, 1, 3, 8, 16, 256}, false},
      {Adapter::vga, 3, 25, {0, 0, 80, 25, 16, 0, 1, 3, 8, 16, 256}, false},
      {Adapter::hercules, 8, 25, {720, 348, 80, 25, 2, 1, 1, 8, 32, 1, 64}, true},
      {Adapter::hercules, -1, 25, {0, 0, 80, 25, 2, 0, 1, 7, 32, 1, 64}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    VideoAdapter video(row.adapter);
    video.set_mode(row.adapter == Adapter::vga ? 18 : 8);
    video.plot(1, 1, 1);
    video.set_cursor({5, 5});
    video.set_text_colour(3);
    EXPECT_EQ(video.set_mode(row.mode), row.rows);
    EXPECT_EQ(video.config(), row.config);
    EXPECT_EQ(video.graphics(), row.graphics);
    EXPECT_EQ(video.memory().size(),
              static_cast<size_t>(row.config.pixel_width) * row.config.pixel_height);
    EXPECT_TRUE(std::all_of(video.memory().begin(), video.memory().end(),
                            [](uint8_t p) { return p == 0; }));
    EXPECT_EQ(video.cursor(), (pc::TextPosition{1, 1}));
    EXPECT_EQ(video.text_colour(), 15);
  }
}

TEST(VideoMode, StartsInTextModeAndRefusesModesItLacks) {
  struct Row {
    Adapter adapter;
    int16_t start_mode;
    int16_t own_graphics;
    int16_t lacking;
  };
  const Row rows[] = {{Adapter::vga, 3, 18, 8}, {Adapter::hercules, 7, 8, 18}};
  for (const Row& row : rows) {
    VideoAdapter video(row.adapter);
    EXPECT_EQ(video.mode(), row.start_mode);
    EXPECT_FALSE(video.graphics());
    video.set_mode(row.own_graphics);
    video.plot(3, 3, 1);
    const VideoConfig before = video.config();
    const uint64_t generation = video.generation();
    for (int16_t mode : {row.lacking, int16_t{0}, int16_t{19}, int16_t{-2}}) {
      EXPECT_EQ(video.set_mode(mode), 0) << mode;
    }
    EXPECT_EQ(video.config(), before);
    EXPECT_EQ(video.pixel(3, 3), 1);
    EXPECT_EQ(video.generation(), generation);
  }
}

TEST(VideoMemory, GenerationGrowsWithEveryChange) {
  VideoAdapter video(Adapter::vga);
  uint64_t last = video.generation();
  const auto grew = [&] {
    const bool g = video.generation() > last;
    last = video.generation();
    return g;
  };
  video.set_mode(18);
  EXPECT_TRUE(grew());
  video.plot(10, 10, 7);
  EXPECT_TRUE(grew());
  video.paint_cell(1, 1, 'A', 15);
  EXPECT_TRUE(grew());
  video.teletype("z");
  EXPECT_TRUE(grew());
  video.clear();
  EXPECT_TRUE(grew());
  video.plot(-1, 10, 7);  // off the screen
  EXPECT_FALSE(grew());
}

// The cells of one text row as characters, by matching each cell against the glyphs.
std::string row_text(const VideoAdapter& v, int row, int columns) {
  std::string text;
  for (int column = 1; column <= columns; ++column) {
    char found = '?';
    for (int ch = 0x20; ch < 0x7F && found == '?'; ++ch) {
      const auto glyph = v.glyph(static_cast<uint8_t>(ch));
      bool same = true;
      for (int r = 0; r < v.cell_height() && same; ++r) {
        for (int c = 0; c < 8 && same; ++c) {
          const bool on =
              v.pixel((column - 1) * v.cell_width() + c, (row - 1) * v.cell_height() + r) != 0;
          same = on == ((glyph[r] & (0x80 >> c)) != 0);
        }
      }
      if (same) found = static_cast<char>(ch);
    }
    text += found;
  }
  return text;
}

TEST(VideoTeletype, CarriageReturnLineFeedWrapAndScroll) {
  struct Row {
    const char* name;
    pc::TextPosition from;
    const char* text;
    pc::TextPosition to;
    int check_row;
    const char* shows;  // columns 1 to 4 of check_row
  };
  const Row rows[] = {
      {"plain text", {1, 1}, "ab", {1, 3}, 1, "ab  "},
      {"CR back to column 1", {1, 1}, "ab\rc", {1, 2}, 1, "cb  "},
      {"LF keeps the column", {1, 1}, "ab\ncd", {2, 5}, 2, "  cd"},
      {"wrap after column 80", {4, 80}, "xyz", {5, 3}, 5, "yz  "},
      {"LF on the last row scrolls", {30, 1}, "q\n", {30, 2}, 29, "q   "},
      {"wrap on the last row scrolls", {30, 79}, "pqr", {30, 2}, 30, "r   "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VideoAdapter video(Adapter::vga);
    video.set_mode(18);
    video.set_text_colour(11);
    video.set_cursor(row.from);
    video.teletype(row.text);
    EXPECT_EQ(video.cursor(), row.to);
    EXPECT_EQ(row_text(video, row.check_row, 4), row.shows);
  }
}

TEST(VideoFont, GlyphsOfBothCellHeights) {
  struct Row {
    Adapter adapter;
    int16_t mode;
    int height;
    int cell_width;
  };
  const Row rows[] = {{Adapter::vga, 18, 16, 8}, {Adapter::hercules, 8, 14, 9}};
  for (const Row& row : rows) {
    VideoAdapter video(row.adapter);
    video.set_mode(row.mode);
    EXPECT_EQ(video.cell_height(), row.height);
    EXPECT_EQ(video.cell_width(), row.cell_width);
    const auto blank = [&](int ch) {
      const auto g = video.glyph(static_cast<uint8_t>(ch));
      EXPECT_EQ(g.size(), static_cast<size_t>(row.height));
      return std::all_of(g.begin(), g.end(), [](uint8_t bits) { return bits == 0; });
    };
    for (int ch : {0x00, 0xFF, 0x20}) EXPECT_TRUE(blank(ch)) << ch;
    for (int ch : {int{'A'}, int{'z'}, int{'0'}, 0xDB, 0xC4, 0x01}) EXPECT_FALSE(blank(ch)) << ch;
    // The full block fills the glyph's 8 columns on every row.
    const auto block = video.glyph(0xDB);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t bits) { return bits == 0xFF; }));
  }
}

}  // namespace
