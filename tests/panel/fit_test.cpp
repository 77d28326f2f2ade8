// The calibration fit and its figures: distortions recovered, the degenerate sets, the
// leave-one-out error and the summaries.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "panel/figures.h"
#include "panel/fit.h"

namespace {

using panel::Matrix;
using panel::Point;
using panel::Ranges;
using panel::TakenPoint;

// The targets of an n × n grid with a 10 % margin, corners first as touchcal shows them (the
// order does not matter to the fit).
std::vector<Point> grid_targets(int n, double margin = 0.1) {
  std::vector<Point> out;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      out.push_back(
          {margin + (1 - 2 * margin) * i / (n - 1), margin + (1 - 2 * margin) * j / (n - 1)});
  return out;
}

// A panel out of true: a normalised screen position to where the controller reports it, as
// a matrix about the centre of the panel.
struct Distortion {
  int quarter_turns = 0;  // clockwise on the screen
  bool mirror = false;    // left and right exchanged
  bool swap = false;      // x and y exchanged
  double degrees = 0;
  double sx = 1, sy = 1;
  double dx = 0, dy = 0;
};

Matrix about_centre(double a, double b, double d, double e) {
  // p -> M (p - c) + c with c = (0.5, 0.5)
  return Matrix{{a, b, 0.5 - 0.5 * (a + b), d, e, 0.5 - 0.5 * (d + e)}};
}

Matrix distortion_matrix(const Distortion& d) {
  Matrix m = panel::identity_matrix;
  if (d.swap) m = panel::compose(about_centre(0, 1, 1, 0), m);
  if (d.mirror) m = panel::compose(about_centre(-1, 0, 0, 1), m);
  for (int k = 0; k < d.quarter_turns; ++k) m = panel::compose(about_centre(0, -1, 1, 0), m);
  const double r = d.degrees * std::numbers::pi / 180;
  m = panel::compose(about_centre(std::cos(r), -std::sin(r), std::sin(r), std::cos(r)), m);
  m = panel::compose(about_centre(d.sx, 0, 0, d.sy), m);
  m = panel::compose(Matrix{{1, 0, d.dx, 0, 1, d.dy}}, m);
  return m;
}

std::vector<TakenPoint> touches(const Matrix& distortion, Ranges ranges, int n = 5) {
  std::vector<TakenPoint> out;
  for (Point t : grid_targets(n))
    out.push_back({t, panel::in_units(panel::apply(distortion, t), ranges)});
  return out;
}

TEST(CalibrationFit, EveryOrientationSwapScaleOffsetAndTurnIsUndone) {
  struct Row {
    double degrees, sx, sy, dx, dy;
    Ranges ranges;
  };
  const Row rows[] = {
      {0, 1, 1, 0, 0, {1024, 1024}},
      {3, 1, 1, 0, 0, {1024, 1024}},
      {0, 0.9, 1.07, 0, 0, {1024, 1024}},
      {0, 1, 1, 0.04, -0.03, {1024, 1024}},
      {3, 0.93, 0.88, -0.05, 0.02, {1024, 1024}},
      {-3, 1.1, 0.95, 0.03, 0.06, {4095, 1023}},
  };
  for (const Row& row : rows) {
    for (int turns = 0; turns < 4; ++turns) {
      for (bool mirror : {false, true}) {
        for (bool swap : {false, true}) {
          const Distortion d{turns, mirror, swap, row.degrees, row.sx, row.sy, row.dx, row.dy};
          const Matrix distortion = distortion_matrix(d);
          Matrix expected;
          ASSERT_TRUE(panel::invert(distortion, expected));
          const auto figures = panel::calibrate(touches(distortion, row.ranges), row.ranges);
          const std::string name = "turns " + std::to_string(turns) + (mirror ? " mirror" : "") +
                                   (swap ? " swap" : "") + " deg " + std::to_string(row.degrees) +
                                   " scale " + std::to_string(row.sx) + " offset " +
                                   std::to_string(row.dx);
          ASSERT_EQ(figures.fit.status, panel::FitStatus::fitted) << name;
          for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(figures.fit.matrix.m[i], expected.m[i], 1e-6) << name << " number " << i;
          EXPECT_LT(figures.after.largest, 1e-6) << name;
          EXPECT_LT(figures.leave_one_out.largest, 1e-6) << name;
          EXPECT_TRUE(panel::passes(figures, 1e-3)) << name;
        }
      }
    }
  }
}

TEST(CalibrationFit, TheUncalibratedErrorIsAgainstTheFullRangeMapping) {
  const Ranges ranges{1000, 500};
  // Every touch lands 10 units right and 5 units down of its target.
  const Matrix shifted{{1, 0, 0.01, 0, 1, 0.01}};
  const auto figures = panel::calibrate(touches(shifted, ranges, 3), ranges);
  for (const auto& t : figures.targets) {
    EXPECT_NEAR(t.before.x, 10, 1e-9);
    EXPECT_NEAR(t.before.y, 5, 1e-9);
  }
  EXPECT_NEAR(figures.before.rms, std::hypot(10, 5), 1e-9);
  EXPECT_NEAR(figures.fit.matrix.c(), -0.01, 1e-12);
  EXPECT_NEAR(figures.fit.matrix.f(), -0.01, 1e-12);
}

TEST(CalibrationFit, SetsThatCannotBeFittedAreSaidSo) {
  const Ranges ranges{1024, 1024};
  struct Row {
    const char* name;
    std::vector<TakenPoint> points;
    panel::FitStatus status;
  };
  const Row rows[] = {
      {"none", {}, panel::FitStatus::too_few},
      {"two", {{{0.1, 0.1}, {100, 100}}, {{0.9, 0.9}, {900, 900}}}, panel::FitStatus::too_few},
      {"one spot",
       {{{0.1, 0.1}, {500, 500}}, {{0.9, 0.1}, {500, 500}}, {{0.5, 0.9}, {500, 500}}},
       panel::FitStatus::collinear},
      {"one diagonal",
       {{{0.1, 0.1}, {100, 100}}, {{0.9, 0.1}, {500, 500}}, {{0.5, 0.9}, {900, 900}}},
       panel::FitStatus::collinear},
      {"one row, a hair apart",
       {{{0.1, 0.1}, {100, 500}}, {{0.9, 0.1}, {900, 500.0000001}}, {{0.5, 0.9}, {500, 500}}},
       panel::FitStatus::collinear},
      {"three corners",
       {{{0.1, 0.1}, {100, 100}}, {{0.9, 0.1}, {900, 100}}, {{0.9, 0.9}, {900, 900}}},
       panel::FitStatus::fitted},
  };
  for (const Row& row : rows) {
    const auto figures = panel::calibrate(row.points, ranges);
    EXPECT_EQ(figures.fit.status, row.status) << row.name;
    if (row.status != panel::FitStatus::fitted) {
      EXPECT_FALSE(panel::passes(figures, 1e9)) << row.name;
      EXPECT_TRUE(std::isnan(figures.after.rms)) << row.name;
      Point raw;
      EXPECT_FALSE(panel::expected_raw(row.points, ranges, {0.5, 0.5}, raw)) << row.name;
    }
  }
}

TEST(CalibrationFit, LeaveOneOutShowsATouchTheOthersDoNotExplain) {
  const Ranges ranges{1024, 1024};
  const Matrix turned = distortion_matrix({0, false, false, 3, 0.95, 1.02, 0.01, 0.02});
  auto points = touches(turned, ranges, 3);
  points[4].raw.x += 30;  // the centre target, touched 30 units to the right
  const auto figures = panel::calibrate(points, ranges);
  ASSERT_EQ(figures.fit.status, panel::FitStatus::fitted);
  // The fit of the other eight is exact, so it misses the centre touch by exactly 30 units
  // of raw x, seen through the calibration.
  Matrix inverse;
  ASSERT_TRUE(panel::invert(turned, inverse));
  const Point seen = panel::apply(inverse, {30.0 / 1024, 0});
  const Point seen_origin = panel::apply(inverse, {0, 0});
  EXPECT_NEAR(panel::length(figures.targets[4].leave_one_out),
              1024 * std::hypot(seen.x - seen_origin.x, seen.y - seen_origin.y), 1e-6);
  // The fit that saw the touch hides part of it; the honest figure is larger.
  EXPECT_GT(figures.leave_one_out.largest, figures.after.largest);
  EXPECT_TRUE(panel::passes(figures, 40));
  EXPECT_FALSE(panel::passes(figures, 20));
}

TEST(CalibrationFit, WhereTheFitSoFarExpectsATouch) {
  const Ranges ranges{2048, 1024};
  const Matrix turned = distortion_matrix({1, false, true, 3, 0.9, 1.05, 0.02, -0.01});
  const auto all = touches(turned, ranges, 5);
  // The four corners.
  const std::vector<TakenPoint> corners{all[0], all[4], all[24], all[20]};
  Point raw;
  ASSERT_TRUE(panel::expected_raw(corners, ranges, {0.5, 0.5}, raw));
  const Point truth = panel::in_units(panel::apply(turned, {0.5, 0.5}), ranges);
  EXPECT_NEAR(raw.x, truth.x, 1e-6);
  EXPECT_NEAR(raw.y, truth.y, 1e-6);
}

TEST(CalibrationFigures, Summaries) {
  struct Row {
    std::vector<double> values;
    double mean, rms, largest, p95;
  };
  const double nan = panel::no_figure;
  std::vector<double> one_to_twenty;
  for (int i = 20; i >= 1; --i) one_to_twenty.push_back(i);
  const Row rows[] = {
      {{3, 4}, 3.5, std::sqrt(12.5), 4, 4},
      {{2}, 2, 2, 2, 2},
      {one_to_twenty, 10.5, std::sqrt(2870.0 / 20), 20, 19},
      {{1, nan, 3}, 2, std::sqrt(5), 3, 3},
  };
  for (const Row& row : rows) {
    const auto s = panel::summarise(row.values);
    EXPECT_DOUBLE_EQ(s.mean, row.mean);
    EXPECT_DOUBLE_EQ(s.rms, row.rms);
    EXPECT_DOUBLE_EQ(s.largest, row.largest);
    EXPECT_DOUBLE_EQ(s.p95, row.p95);
  }
  const auto empty = panel::summarise(std::vector<double>{});
  EXPECT_TRUE(std::isnan(empty.mean) && std::isnan(empty.p95));
  // 25 targets: the 24th smallest.
  std::vector<double> twenty_five;
  for (int i = 1; i <= 25; ++i) twenty_five.push_back(i);
  EXPECT_EQ(panel::summarise(twenty_five).p95, 24);
}

TEST(CalibrationFit, ComposeAndInvert) {
  const Matrix a{{0.9, 0.1, 0.02, -0.05, 1.1, 0.03}};
  Matrix inverse;
  ASSERT_TRUE(panel::invert(a, inverse));
  const Matrix both = panel::compose(inverse, a);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(both.m[i], panel::identity_matrix.m[i], 1e-12);
  EXPECT_FALSE(panel::invert(Matrix{{1, 2, 0, 2, 4, 0}}, inverse));
  EXPECT_FALSE(panel::invert(Matrix{{0, 0, 1, 0, 0, 1}}, inverse));
}

}  // namespace
