// The panel's size as the desktop reads it from the touch screen: each axis's span divided by
// its resolution, which libinput takes from the first unit to the last and evdev counts from
// the number of units, comes to the size given, within 0.5 %, for the controllers' ranges;
// where a touch lands on the screen stays where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "tests/touchattach/attach_run.h"

namespace {

using namespace attach_test;

// The first two absolute axes of the touch screen a run made: ABS_X and ABS_Y.
struct Made {
  pc::AbsAxis x, y;
};

Made axes_made(uint16_t range, double width_mm, double height_mm,
               std::vector<std::string>* said = nullptr) {
  test_support::WorkDir dir;
  sim::VirtualPc vpc;
  vpc.attach<TouchController>(pc::com1, {.x_range = range, .y_range = range});
  sim::VirtualInputs inputs;
  touchattach::Options options;
  options.panel_width_mm = width_mm;
  options.panel_height_mm = height_mm;
  vpc.keyboard.quit_at(3s);
  EXPECT_EQ(touchattach::run_touchattach(vpc.platform(), &inputs, options), 0);
  if (said != nullptr) *said = vpc.reports();
  if (inputs.devices().empty() || inputs.devices()[0].description.axes.size() < 2) {
    ADD_FAILURE() << "no touch screen";
    return {};
  }
  const auto& axes = inputs.devices()[0].description.axes;
  return {axes[0], axes[1]};
}

// How far a size read from the axis is from the one given, as a fraction of it.
double off_by(double units, int32_t resolution, double mm) {
  return std::abs(units / resolution - mm) / mm;
}

TEST(PanelSize, TheDesktopReadsTheSizeGivenWithinHalfAPercent) {
  const double sizes_mm[] = {50, 100, 256, 300, 304, 1000, 2000};
  for (const uint16_t range : {1024, 4096}) {
    for (const double mm : sizes_mm) {
      SCOPED_TRACE(testing::Message() << range << " units over " << mm << " mm");
      // Each size as the width, and as the height of a panel whose width is the first's.
      const Made made = axes_made(range, mm, sizes_mm[0]);
      for (const auto& [axis, side] : {std::pair{made.x, mm}, std::pair{made.y, sizes_mm[0]}}) {
        ASSERT_GT(axis.resolution, 0);
        EXPECT_EQ(axis.minimum, 0);
        EXPECT_LE(off_by(axis.maximum - axis.minimum, axis.resolution, side), 0.005)
            << "libinput's " << axis.maximum << " / " << axis.resolution;
        EXPECT_LE(off_by(axis.maximum - axis.minimum + 1, axis.resolution, side), 0.005)
            << "evdev's " << axis.maximum + 1 << " / " << axis.resolution;
        // No two of the controller's positions share a unit of the axis.
        EXPECT_GE(axis.maximum, range - 1);
      }
    }
  }
}

// A size that no whole number of units a millimetre can give on an axis the kernel holds is
// said, and the device then gives no size on that side rather than a wrong one.
TEST(PanelSize, ASizeThatCannotBeGivenIsSaidAndLeftUnknown) {
  struct Row {
    double width_mm, height_mm;
    const char* said;  // the start of the line said; nullptr: nothing
  };
  const Row rows[] = {
      {1e-7, 200, "the panel's width of 1e-07 mm cannot be given to the desktop"},
      {300, 3e9, "the panel's height of 3e+09 mm cannot be given to the desktop"},
      {304, 228, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.said != nullptr ? row.said : "304 x 228");
    std::vector<std::string> said;
    const Made made = axes_made(1024, row.width_mm, row.height_mm, &said);
    const auto line = std::find_if(said.begin(), said.end(), [](const std::string& l) {
      return l.find("cannot be given to the desktop") != std::string::npos;
    });
    if (row.said == nullptr) {
      EXPECT_EQ(line, said.end()) << *line;
      continue;
    }
    ASSERT_NE(line, said.end()) << testing::PrintToString(said);
    EXPECT_EQ(line->rfind(row.said, 0), 0u) << *line;
    const pc::AbsAxis& unknown = row.width_mm < 1 ? made.x : made.y;
    const pc::AbsAxis& known = row.width_mm < 1 ? made.y : made.x;
    EXPECT_EQ(unknown.resolution, 0);
    EXPECT_EQ(unknown.maximum, 1023);
    EXPECT_GT(known.resolution, 0);
  }
}

// The axes of a 304 x 228 mm panel are longer than the controller's 1024 units: a touch still
// lands at the same fraction of the axis, the calibration applied as before, and the corners
// are the axis's ends.
TEST(PanelSize, ATouchLandsWhereItDidOnTheControllersOwnAxes) {
  for (const char* calibration : {static_cast<const char*>(nullptr), "0.5 0 0.25 0 0.5 0.25\n"}) {
    SCOPED_TRACE(calibration != nullptr ? calibration : "no calibration");
    std::vector<std::vector<pc::InputEvent>> frames[2];
    pc::AbsAxis axes[2][2];
    for (const bool sized : {false, true}) {
      AttachRun run;
      if (sized) {
        run.options.panel_width_mm = 304;
        run.options.panel_height_mm = 228;
      }
      if (calibration != nullptr) {
        const std::string path = (run.dir.path() / "calibration").string();
        std::ofstream(path) << calibration;
        run.options.calibration_path = path;
      }
      run.ctl.stroke_at(3s, {{0, 0}, {0, 0}, {1023, 1023}, {511, 767}, {100, 900}});
      ASSERT_EQ(run.run(4s), 0);
      ASSERT_FALSE(run.inputs.devices().empty());
      const auto& device = run.inputs.devices()[0];
      axes[sized][0] = device.description.axes[0];
      axes[sized][1] = device.description.axes[1];
      for (const auto& frame : device.frames) frames[sized].push_back(frame.events);
    }
    ASSERT_EQ(axes[0][0].maximum, 1023);
    ASSERT_GT(axes[1][0].maximum, 1023);
    ASSERT_EQ(frames[0].size(), frames[1].size());
    for (size_t f = 0; f < frames[0].size(); ++f) {
      ASSERT_EQ(frames[0][f].size(), frames[1][f].size()) << "frame " << f;
      for (size_t e = 0; e < frames[0][f].size(); ++e) {
        const pc::InputEvent& own = frames[0][f][e];
        const pc::InputEvent& scaled = frames[1][f][e];
        ASSERT_EQ(own.type, scaled.type);
        ASSERT_EQ(own.code, scaled.code);
        const bool x = own.code == pc::abs_x || own.code == pc::abs_mt_position_x;
        const bool y = own.code == pc::abs_y || own.code == pc::abs_mt_position_y;
        if (own.type != pc::ev_abs || !(x || y)) {
          EXPECT_EQ(own.value, scaled.value);
          continue;
        }
        const int side = x ? 0 : 1;
        const double fraction_own = own.value / double(axes[0][side].maximum);
        const double fraction_scaled = scaled.value / double(axes[1][side].maximum);
        // Each rounded once: half a unit of either axis apart at most.
        EXPECT_NEAR(fraction_scaled, fraction_own,
                    0.5 / axes[1][side].maximum + 0.5 / axes[0][side].maximum)
            << "frame " << f << ": " << own.value << " became " << scaled.value;
        if (own.value == axes[0][side].maximum) {
          EXPECT_EQ(scaled.value, axes[1][side].maximum);
        }
      }
    }
  }
}

}  // namespace
