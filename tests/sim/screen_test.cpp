// Screen shots: taken at their exact virtual time, and read back as pixels and text cells.

#include <gtest/gtest.h>

#include <bit>

#include "sim/virtual_pc.h"

namespace {

using namespace std::chrono_literals;

TEST(Screen, ShotIsTakenWhenTimePassesItsTime) {
  sim::VirtualPc vpc;
  vpc.video().set_mode(pc::mode_vga_graphics);
  vpc.call_at(1000us, [&] { vpc.video().plot(0, 0, 4); });
  const sim::ScreenShot& before = vpc.screen_at(999us);
  const sim::ScreenShot& at = vpc.screen_at(1000us);  // scheduled after the plot: sees it
  const sim::ScreenShot& same_time = vpc.screen_at(1500us);
  vpc.call_at(1500us, [&] { vpc.video().plot(1, 0, 2); });  // scheduled after the shot
  const sim::ScreenShot& too_late = vpc.screen_at(2h);
  vpc.platform().clock.wait_ms(2);

  ASSERT_TRUE(before.taken());
  EXPECT_EQ(before.time(), 999us);
  EXPECT_EQ(before.pixel(0, 0), 0);
  EXPECT_EQ(at.time(), 1000us);
  EXPECT_EQ(at.pixel(0, 0), 4);
  EXPECT_EQ(same_time.pixel(1, 0), 0);
  EXPECT_EQ(vpc.screen().pixel(1, 0), 2);
  EXPECT_FALSE(too_late.taken());
  EXPECT_EQ(at.width(), 640);
  EXPECT_EQ(at.mode(), pc::mode_vga_graphics);
}

TEST(Screen, TextIsReadBackFromTheGlyphs) {
  struct Row {
    pc::Adapter adapter;
    int16_t mode;
    uint8_t white;
    int last_row;  // on a monochrome adapter the last row is cut short by the screen's edge
  };
  const Row rows[] = {{pc::Adapter::vga, pc::mode_vga_graphics, 15, 30},
                      {pc::Adapter::hercules, pc::mode_hercules_graphics, 1, 25}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    sim::VirtualPc vpc(row.adapter);
    auto& video = vpc.video();
    ASSERT_GT(video.set_mode(row.mode), 0);
    vpc.platform().console.write("COM 2");  // standard output lands at the cursor
    video.paint_cell(3, 1, 'A', 14);
    video.paint_cell(2, 5, 'x', 9);
    video.plot(4 * video.cell_width(), video.cell_height(),
               1);  // a stray pixel in the corner of 'x'
    video.paint_cell(row.last_row, 80, 'g', row.white);
    const sim::ScreenShot shot = vpc.screen();

    EXPECT_EQ(shot.text(1, 1, 7), "COM 2  ");
    EXPECT_EQ(shot.colour_at_cell(1, 1), row.white);
    EXPECT_EQ(shot.colour_at_cell(1, 4), 0);
    EXPECT_EQ(shot.text(3, 1, 1), "A");
    EXPECT_EQ(shot.text(2, 5, 1), "?");
    EXPECT_EQ(shot.text(row.last_row, 80, 1), "g");

    int bits = 0;
    for (uint8_t b : video.glyph('C')) bits += std::popcount(b);
    const int w = video.cell_width(), h = video.cell_height();
    EXPECT_EQ(shot.count(row.white, 0, 0, w - 1, h - 1), bits);
    EXPECT_EQ(shot.count(row.white, w - 1, h - 1, 0, 0), bits);      // corners either way
    EXPECT_EQ(shot.count(0, -10, -10, w - 1, h - 1), w * h - bits);  // clipped to the screen
  }
}

}  // namespace
