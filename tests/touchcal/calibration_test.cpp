// touchcal, whole runs on the virtual PC against panels out of true: the matrix recovered, the
// figures under noise, a second calibration, the degenerate panel.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/touchcal/touchcal_run.h"

namespace touchcal_test {
namespace {

using devices::Distortion;
using panel::Matrix;

// The distortion's map from the normalised screen position to the normalised report, when the
// two ranges are equal (the turn is then the same in either unit).
Matrix distortion_matrix(const Distortion& d, double range) {
  auto about_centre = [](double a, double b, double c, double e) {
    return Matrix{{a, b, 0.5 - 0.5 * (a + b), c, e, 0.5 - 0.5 * (c + e)}};
  };
  Matrix m = panel::identity_matrix;
  if (d.swap) m = panel::compose(about_centre(0, 1, 1, 0), m);
  if (d.invert_x) m = panel::compose(about_centre(-1, 0, 0, 1), m);
  if (d.invert_y) m = panel::compose(about_centre(1, 0, 0, -1), m);
  const double r = d.rotate_deg * std::numbers::pi / 180;
  m = panel::compose(about_centre(std::cos(r), -std::sin(r), std::sin(r), std::cos(r)), m);
  m = panel::compose(about_centre(d.scale_x, 0, 0, d.scale_y), m);
  return panel::compose(Matrix{{1, 0, d.offset_x / range, 0, 1, d.offset_y / range}}, m);
}

Matrix inverse_of(const Matrix& m) {
  Matrix inverse;
  EXPECT_TRUE(panel::invert(m, inverse));
  return inverse;
}

// Every orientation (four turns, mirrored or not) with the axes swapped or not, scaled and
// offset, on a range where the targets fall on whole units: the matrix is the inverse
// distortion's, the errors after calibration nothing.
TEST(TouchcalRun, EveryOrientationIsPutBack) {
  for (int turns = 0; turns < 4; ++turns) {
    for (bool mirror : {false, true}) {
      for (bool swap : {false, true}) {
        const Distortion d{.swap = swap,
                           .invert_x = mirror,
                           .rotate_deg = 90.0 * turns,
                           .scale_x = 0.9,
                           .scale_y = 0.8,
                           .offset_x = 20,
                           .offset_y = -15};
        const std::string name =
            std::to_string(turns * 90) + (mirror ? " mirrored" : "") + (swap ? " swapped" : "");
        TouchcalRun run(d, {.x_range = 1000, .y_range = 1000});
        run.touch_every_target();
        run.key_after("\x1b");
        const auto result = run.run();
        ASSERT_TRUE(result.completed) << name;
        EXPECT_EQ(result.status, touchcal::status_pass) << name;
        const Matrix want = inverse_of(distortion_matrix(d, 1000));
        for (int i = 0; i < 6; ++i)
          EXPECT_NEAR(result.figures.fit.matrix.m[i], want.m[i], 1e-6) << name << " number " << i;
        EXPECT_LT(result.figures.after.largest, 1e-6) << name;
        EXPECT_LT(result.figures.leave_one_out.largest, 1e-6) << name;
      }
    }
  }
}

// A 3 degree turn puts the reports between whole units: rounded, each is off by up to half a
// unit, and the matrix by what that makes of it.
TEST(TouchcalRun, AThreeDegreeTurnIsPutBackToWithinTheReportsRounding) {
  const Distortion d{
      .rotate_deg = 3, .scale_x = 0.95, .scale_y = 1.02, .offset_x = 12, .offset_y = -7};
  TouchcalRun run(d, {.x_range = 1024, .y_range = 1024});
  run.touch_every_target();
  run.key_after("\x1b");
  const auto first = run.run();
  ASSERT_TRUE(first.completed);
  const Matrix want = inverse_of(distortion_matrix(d, 1024));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(first.figures.fit.matrix.m[i], want.m[i], 1e-3) << i;
  EXPECT_LT(first.figures.after.largest, 1.0);
  EXPECT_GT(first.figures.before.rms, 20.0);

  // Calibrating the same panel again gives the same numbers: the fit is of the raw reports.
  TouchcalRun again(d, {.x_range = 1024, .y_range = 1024});
  again.touch_every_target();
  again.key_after("\x1b");
  const auto second = again.run();
  ASSERT_TRUE(second.completed);
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(second.figures.fit.matrix.m[i], first.figures.fit.matrix.m[i], 1e-4) << i;
}

TEST(TouchcalRun, UnderNoiseTheFiguresStayWithinAUnit) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Distortion d{.rotate_deg = 3,
                       .scale_x = 0.95,
                       .scale_y = 1.02,
                       .offset_x = 12,
                       .offset_y = -7,
                       .noise_sigma = 2,
                       .seed = seed};
    TouchcalRun run(d, {.x_range = 1024, .y_range = 1024});
    run.hold_samples = 40;
    run.touch_every_target();
    run.key_after("\x1b");
    const auto result = run.run();
    ASSERT_TRUE(result.completed) << seed;
    EXPECT_LE(result.figures.after.rms, 1.0) << seed;
    EXPECT_LE(result.figures.leave_one_out.rms, 1.5) << seed;
    EXPECT_EQ(result.status, touchcal::status_pass) << seed;
    const Matrix want = inverse_of(distortion_matrix(d, 1024));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(result.figures.fit.matrix.m[i], want.m[i], 2e-3) << i;
  }
}

// A panel that reports every touch on one line: said plainly, and a failure; no matrix file.
TEST(TouchcalRun, APanelThatReportsOneLineCannotBeFitted) {
  TouchcalRun run({.scale_x = 1, .scale_y = 1e-9}, {.x_range = 1024, .y_range = 1024});
  run.settings.matrix_file = (run.dir.path() / "panel.matrix").string();
  run.settings.json_file = (run.dir.path() / "panel.json").string();
  run.settings.misclick_percent = 100;
  run.touch_every_target();
  auto& shot = run.screen_after();
  run.key_after("\x1b");
  const auto result = run.run();
  ASSERT_TRUE(result.completed);
  EXPECT_EQ(result.figures.fit.status, panel::FitStatus::collinear);
  EXPECT_EQ(result.status, touchcal::status_trouble);  // the matrix could not be written
  EXPECT_FALSE(result.pass);
  EXPECT_EQ(shot.text(1, 2, 54), "The points cannot be fitted: they all lie on one line.");
  EXPECT_EQ(shot.text(1, 75, 4), "FAIL");
  EXPECT_FALSE(run.exists("panel.matrix"));
  EXPECT_TRUE(run.exists("panel.json"));
}

}  // namespace
}  // namespace touchcal_test
