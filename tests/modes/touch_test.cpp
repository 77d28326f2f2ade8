// handle_touch_report on a hand-built test screen: the mapping to the screen, the touch
// countdown, the four modes and the coordinate field.

#include <functional>
#include <string>
#include <vector>

#include "controller/report_decoder.h"
#include "controller/serial_port.h"
#include "tests/modes/bench.h"
#include "touchtest/screen/keys.h"

namespace touchtest {
namespace {

// One release report per row is enough, since current_point follows the raw values even for a
// report that draws nothing. The X results are truncated, not rounded: on VGA raw 4095 of a 4096
// range gives 4095 * 560 / 4096 = 559.86 and lands on 559.
TEST(TouchMapping, RawToScreen) {
  struct Row {
    const char* name;
    pc::Adapter adapter;
    int16_t x_range, y_range;
    Raw raw;
    int16_t x, y;
    // Zero keeps the scale Bench derives from the range. With -100, raw 4095 comes to -409500, far
    // below what int16_t holds, so the expected X is the lower limit and not a wrapped value.
    float x_scale = 0;  // set: replaces the scale of the range (a far-off factor)
  };
  const std::vector<Row> rows = {
      {"centre of a 1024 range", pc::Adapter::vga, 1024, 1024, {512, 512}, 280, 261},
      {"x_scale as a 32-bit float truncates to 279",
       pc::Adapter::vga,
       4000,
       4000,
       {2000, 0},
       279,
       48},
      {"origin on the status bar's edge", pc::Adapter::vga, 4096, 4096, {0, 0}, 0, 48},
      {"far corner of a 4096 range", pc::Adapter::vga, 4096, 4096, {4095, 4095}, 559, 475},
      {"Hercules centre", pc::Adapter::hercules, 1024, 1024, {512, 512}, 315, 189},
      {"Hercules far corner", pc::Adapter::hercules, 4096, 4096, {4095, 4095}, 629, 344},
      {"beyond 16 bits stands at the top end", pc::Adapter::vga, 1, 1, {4095, 4095}, 32767, 32767},
      {"beyond 16 bits stands at the bottom end",
       pc::Adapter::vga,
       1024,
       1024,
       {4095, 0},
       -32768,
       48,
       -100.0f},
  };
  for (const Row& row : rows) {
    Bench b(row.adapter, row.x_range, row.y_range);
    // This has to follow Bench's constructor, which writes x_scale from the range, and precede the
    // report, which uses it.
    if (row.x_scale != 0) b.t->connection.x_scale = row.x_scale;
    b.report(release, row.raw);
    EXPECT_EQ(b.t->test.current_point.x, row.x) << row.name;
    EXPECT_EQ(b.t->test.current_point.y, row.y) << row.name;
  }
}

// Line mode unless the row says otherwise; the first sample of every touch is dropped.
TEST(TouchCountdown, Sequences) {
  struct Row {
    const char* name;
    int16_t mode;
    std::vector<std::pair<int16_t, Raw>> reports;
    int prints;
    bool traced;
  };
  // a, b and c share raw Y 300, so the lines drawn between them are level. d lies far below them,
  // so a coloured pixel there can only come from a report that should have been ignored.
  const Raw a{100, 300}, b{500, 300}, c{900, 300}, d{500, 900};
  const std::vector<Row> rows = {
      {"one sample then release: Line", mode_line, {{sample, a}, {release, a}}, 0, false},
      {"one sample then release: Cross", mode_cross, {{sample, a}, {release, a}}, 0, false},
      {"one sample then release: Linear", mode_linear, {{sample, a}, {release, a}}, 0, false},
      {"one sample then release: Point", mode_point, {{sample, a}, {release, a}}, 0, false},
      {"second sample only places the pen", mode_line, {{sample, a}, {sample, b}}, 1, false},
      {"third sample draws the first segment",
       mode_line,
       {{sample, a}, {sample, b}, {sample, c}},
       2,
       true},
      {"release at any point re-arms",
       mode_line,
       {{sample, a}, {release, a}, {sample, b}, {release, b}, {sample, c}},
       0,
       false},
      {"status C1h neither draws nor re-arms",
       mode_line,
       {{sample, a}, {sample, b}, {0xC1, d}, {sample, c}},
       2,
       true},
      {"status C4h neither draws nor re-arms",
       mode_line,
       {{sample, a}, {sample, b}, {0xC4, d}, {sample, c}},
       2,
       true},
      {"status C8h neither draws nor re-arms",
       mode_line,
       {{sample, a}, {sample, b}, {0xC8, d}, {sample, c}},
       2,
       true},
      {"status CEh is a sample report", mode_line, {{0xCE, a}, {0xCE, b}, {0xCE, c}}, 2, true},
  };
  for (const Row& row : rows) {
    Bench bench;
    // Setting the field directly leaves the touch state as enter_test_loop left it;
    // select_test_mode is bypassed.
    bench.t->test.mode = row.mode;
    for (const auto& [status, at] : row.reports) bench.report(status, at);
    // Printed coordinates mark an accepted sample. Of three samples the first is dropped, the
    // second places the pen and prints, and the third draws and prints, which makes 2.
    EXPECT_EQ(bench.prints(), row.prints) << row.name;
    EXPECT_EQ(bench.traced() > 0, row.traced) << row.name;
    // Nothing is ever drawn at the point of an ignored report.
    const ScreenPoint pd = bench.point_of(d);
    // In the C1h, C4h and C8h rows this shows that the line went straight from b to c. Rows that
    // do not send d pass it trivially.
    EXPECT_EQ(bench.shot().pixel(pd.x, pd.y), 0) << row.name;
  }
}

// On VGA 560 pixels cover 1024 raw steps, so raw 100 becomes 54.7, cut to 54, and raw 400 becomes
// 218.75, cut to 218. Both ends are drawn, hence the + 1 in the counts and 165 pixels for either
// stroke.
TEST(LineMode, TracesEachTouchAndNeverJoinsTwo) {
  Bench b;
  b.stroke({{100, 200}, {100, 200}, {400, 200}});  // screen x 54 to 218 on row 131
  b.stroke({{600, 200}, {600, 200}, {900, 200}});  // 328 to 492
  const sim::ScreenShot shot = b.shot();
  // The row is taken from the mapping itself. point_of puts the last raw position and
  // current_point back, so asking does not disturb the touch state.
  const int row = b.point_of({0, 200}).y;
  EXPECT_EQ(shot.count(2, 54, row, 218, row), 218 - 54 + 1);
  EXPECT_EQ(shot.count(2, 328, row, 492, row), 492 - 328 + 1);
  EXPECT_EQ(shot.count(2, 219, row, 327, row), 0);
  // The total equals the two strokes, so no green pixel lies elsewhere in the drawing area, such
  // as on a slanted join that the gap check on this row would miss.
  EXPECT_EQ(b.traced(), 2 * 165);
}

// The field takes 13 cells, 2 + 4 + 3 + 4, from column 67 on. Short numbers are padded on the
// left, so a new value covers the whole of a longer old one.
TEST(CoordinateField, ShowsRawValuesInFourColumns) {
  struct Row {
    Raw raw;
    const char* text;
  };
  for (const Row& row : std::vector<Row>{{{5, 1234}, "X=   5 Y=1234"},
                                         {{4095, 0}, "X=4095 Y=   0"},
                                         {{512, 512}, "X= 512 Y= 512"}}) {
    Bench b;
    // The same point goes in twice because the first sample of a touch is dropped and prints
    // nothing.
    b.samples({row.raw, row.raw});
    EXPECT_EQ(b.shot().text(2, 67, 13), row.text);
    EXPECT_EQ(b.shot().colour_at_cell(2, 67), 3);
    EXPECT_TRUE(b.vpc.console_output().ends_with(row.text));
  }
}

// The crosshair's arms stop just inside the drawing area's border and pile up.
TEST(CrossMode, ArmsReachTheBorderAndStay) {
  // Probes sit on the border, next to it and beyond it, so an arm that is one pixel too long or
  // too short changes a colour. The VGA column 280 shows border at 48, a blank at 49 and the arm
  // from 50 down to 478.
  struct Probe {
    int x, y;
    uint8_t colour;
  };
  struct Row {
    const char* name;
    pc::Adapter adapter;
    Raw first, second;
    std::vector<Probe> probes;
  };
  const std::vector<Row> rows = {
      {"VGA",
       pc::Adapter::vga,
       {512, 800},  // (280, 381)
       {256, 400},  // (140, 214)
       {{0, 381, 15},
        {1, 381, 2},
        {559, 381, 2},
        {560, 381, 15},
        {561, 381, 0},
        {280, 48, 15},
        {280, 49, 0},
        {280, 50, 2},
        {280, 478, 2},
        {280, 479, 15},
        {140, 50, 2},
        {140, 478, 2},
        {1, 214, 2},
        {559, 214, 2}}},
      {"Hercules: no arm crosses a border",
       pc::Adapter::hercules,
       {512, 800},  // (315, 276)
       {256, 400},
       {{1, 276, 1}, {629, 276, 1}, {631, 276, 0}, {315, 36, 1}, {315, 34, 0}, {315, 346, 1}}},
  };
  for (const Row& row : rows) {
    Bench b(row.adapter);
    b.t->test.mode = mode_cross;
    // The first point is doubled to get past the dropped sample, so two crosshairs are drawn and
    // two prints follow.
    b.samples({row.first, row.first, row.second});
    // The shot is taken after the second crosshair, so probes on the first one's arms also prove
    // that it was not erased.
    const sim::ScreenShot shot = b.shot();
    for (const Probe& p : row.probes) {
      EXPECT_EQ(shot.pixel(p.x, p.y), p.colour) << row.name << " at " << p.x << "," << p.y;
    }
    EXPECT_EQ(b.prints(), 2) << row.name;
  }
}

// Point mode: a dot at the touch-down and at every fifth sample after it, unless the pen has
// not moved since the last dot.
TEST(PointMode, DotsFallOnEveryFifthSample) {
  // The touch-down dot comes from report 2, as report 1 is dropped. Counting five on from there
  // gives reports 7 and 12.
  struct Row {
    const char* name;
    std::vector<Raw> reports;  // all sample reports of one touch, the dropped first included
    std::vector<int> dots;     // 1-based positions of the reports that leave a dot
  };
  std::vector<Raw> moving, still, back;
  for (int i = 1; i <= 12; ++i) {
    moving.push_back({static_cast<int16_t>(60 * i), 500});
    still.push_back({500, 500});
  }
  back = moving;
  // Index 6 is the 7th report, where a dot is due, and index 1 is the 2nd, where the last dot
  // fell. The due dot is held back and the next chance is report 12, not report 8.
  back[6] = moving[1];
  const std::vector<Row> rows = {
      {"a moving pen: 2nd, 7th and 12th", moving, {2, 7, 12}},
      {"a pen that stays put: the touch-down dot only", still, {2}},
      {"back on the last dot's point at the fifth: held back, count starts again", back, {2, 12}},
  };
  for (const Row& row : rows) {
    Bench b;
    b.t->test.mode = mode_point;
    std::vector<int> printed;
    for (size_t i = 0; i < row.reports.size(); ++i) {
      const int before = b.prints();
      b.report(sample, row.reports[i]);
      // A rise in the print count tells that this report left a dot, since samples between dots
      // print nothing.
      if (b.prints() > before) printed.push_back(static_cast<int>(i + 1));
    }
    EXPECT_EQ(printed, row.dots) << row.name;
    // A dot is a single green pixel, so the pixel count equals the number of dots and rules out
    // lines between them.
    EXPECT_EQ(b.traced(), static_cast<int>(row.dots.size())) << row.name;
    for (int i : row.dots) {
      // Positions in dots count from 1, the vector from 0. point_of only maps, so looking a dot up
      // adds none.
      const ScreenPoint p = b.point_of(row.reports[i - 1]);
      EXPECT_EQ(b.shot().pixel(p.x, p.y), 2) << row.name << " dot " << i;
    }
  }
}

// One Linear stroke per row. Each sample after the dropped first one leaves a token: the
// phase after it (s settling, d deciding, h horizontal, v vertical), '+' when it was drawn and
// printed or '.' when it was passed over, and '!' while "nonlinear" is shown.
TEST(LinearMode, Phases) {
  // The third distinct sample opens the deciding phase and serves as the reference. In the flagged
  // diagonal row that is (120,120): (140,140) and (150,150) share neither X nor Y with it, while
  // (160,120) shares Y and so decides horizontal.
  struct Row {
    const char* name;
    // h_tolerance limits X in a vertical stroke and v_tolerance limits Y in a horizontal one. The
    // two rows that test the limits set the other tolerance to 0, which would flag them early if
    // the wrong one were used.
    int16_t h_tolerance, v_tolerance;
    std::vector<Raw> samples;  // from the touch-down on
    std::string trace;
  };
  const std::vector<Row> rows = {
      {"repeats are passed over until the direction is decided",
       12,
       12,
       {{100, 100},
        {100, 100},
        {110, 100},
        {110, 100},
        {120, 100},
        {130, 100},
        {140, 100},
        {140, 100}},
       "s+ s. s+ s. d+ d+ h+ h+"},
      {"horizontal: Y off by the tolerance passes, one more is flagged; X is not watched",
       0,
       12,
       {{100, 100},
        {110, 100},
        {120, 100},
        {130, 107},
        {140, 100},
        {150, 112},
        {4000, 88},
        {160, 113},
        {170, 100}},
       "s+ s+ d+ d+ h+ h+ h+ h+! h+!"},
      {"vertical: X off by the tolerance passes, one more is flagged",
       5,
       0,
       {{100, 100}, {100, 110}, {100, 120}, {90, 130}, {100, 140}, {105, 150}, {94, 160}},
       "s+ s+ d+ d+ v+ v+ v+!"},
      {"a fifth sample matching neither is flagged; a later one decides, the flag stays",
       12,
       12,
       {{100, 100},
        {110, 110},
        {120, 120},
        {130, 130},
        {140, 140},
        {140, 140},
        {150, 150},
        {160, 120},
        {170, 120}},
       "s+ s+ d+ d+ d+! d.! d+! h+! h+!"},
      {"equal Y decides horizontal even when X equals too",
       12,
       12,
       {{100, 100}, {110, 100}, {120, 100}, {130, 100}, {120, 100}, {120, 500}},
       "s+ s+ d+ d+ h+ h+!"},
  };
  for (const Row& row : rows) {
    Bench b;
    b.t->tolerances.h_tolerance = row.h_tolerance;
    b.t->tolerances.v_tolerance = row.v_tolerance;
    b.t->test.mode = mode_linear;
    b.report(sample, row.samples.front());  // dropped
    std::string trace;
    for (Raw s : row.samples) {
      const int before = b.prints();
      b.report(sample, s);
      if (!trace.empty()) trace += ' ';
      // The phase value indexes the letters, so this relies on the phases being numbered 0 to 3 in
      // the order settling, deciding, horizontal, vertical. A renumbering breaks the traces, not
      // the stroke logic.
      trace += "sdhv"[b.t->test.linear.linear_phase];
      trace += b.prints() > before ? '+' : '.';
      if (b.indicator() == "nonlinear") trace += '!';
    }
    EXPECT_EQ(trace, row.trace) << row.name;
  }
  Bench b;
  b.t->test.mode = mode_linear;
  // After the dropped sample, (3,3) is the reference and (5,5) the fifth sample, which matches it
  // on neither axis and raises the flag.
  b.samples({{1, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
  EXPECT_EQ(b.shot().colour_at_cell(2, 25), 4);
}

// What takes "nonlinear" away again, and what leaves it.
TEST(LinearMode, IndicatorErasedBy) {
  struct Row {
    const char* name;
    std::function<void(Bench&)> act;
    bool erased;
  };
  const std::vector<Row> rows = {
      {"the next Linear touch-down",
       [](Bench& b) {
         b.report(release, {0, 0});
         // Two samples are needed: the first is dropped, and only the second counts as the
         // touch-down that erases the word. The last row stops after one and keeps it.
         b.samples({{700, 700}, {700, 700}});
       },
       true},
      {"a mode selection", [](Bench& b) { dispatch_key(*b.t, '/'); }, true},
      {"the Clear key", [](Bench& b) { dispatch_key(*b.t, 'c'); }, true},
      {"the controller's clear command",
       [](Bench& b) {
         // The byte goes in by the receive path, but nothing happens on the screen until
         // read_report takes it up. x and y are there only because the call needs them.
         receive_interrupt(b.t.get(), 0x50);
         int16_t x = 0, y = 0;
         read_report(*b.t, x, y);
       },
       true},
      {"the release alone",
       [](Bench& b) {
         b.report(release, {0, 0});
       },
       false},
      {"one sample of the next touch",
       [](Bench& b) {
         b.report(release, {0, 0});
         b.samples({{700, 700}});
       },
       false},
  };
  for (const Row& row : rows) {
    Bench b;
    b.t->test.mode = mode_linear;
    b.samples({{1, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
    // Without this check the rows that expect blanks would also pass on a screen where the word
    // had never appeared.
    ASSERT_EQ(b.indicator(), "nonlinear") << row.name;
    row.act(b);
    EXPECT_EQ(b.indicator(), row.erased ? "         " : "nonlinear") << row.name;
  }
}

}  // namespace
}  // namespace touchtest
