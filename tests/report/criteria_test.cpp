// A certification suite's criteria (--criteria hid, or a file of the same form) on virtual
// panels of known geometry. A table of hand-made captures, one figure at a time: each at its
// limit, one unit inside it and one unit outside, the figure worked out here again from the
// touches the capture holds, by this file's own arithmetic; then a session that meets every
// criterion, the report rate of a 60 Hz controller whose reports come late by a
// pseudo-terminal's delays, and the built-in controller's full-range strokes at the edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devices/touch_controller.h"
#include "platform/capture/format.h"
#include "platform/capture/pc_events.h"
#include "platform/capture/recorder.h"
#include "report/figures/criteria.h"
#include "report/figures/figures.h"
#include "report/figures/read_session.h"
#include "report/outputs/json_report.h"
#include "report/outputs/text.h"
#include "sim/virtual_pc.h"
#include "tests/report/printed.h"
#include "tests/report/recorded.h"
#include "tests/support/work_dir.h"
#include "tests/touchcal/touchcal_run.h"
#include "touchcal/touchcal.h"

namespace {

using devices::TouchController;
using namespace std::chrono_literals;
using Points = std::vector<TouchController::Point>;
using sim::Time;

// The controller's range is 1000 units a side (its largest coordinate 999) and the panel 250 mm
// a side: 0.25 mm a unit, so that hid's limits fall on whole units: jitter 0.5 mm = 2 units,
// linearity 1 mm = 4, near an edge 2 mm = 8, edge reach 0.5 mm = 2, a jump 3 mm = 12; 3.5 mm
// from an edge is 14 units.
constexpr uint16_t range = 1000;
constexpr int largest = range - 1;
constexpr double mm_per_unit = 0.25;
// The holds the table's stationary figures are measured over (--hold-seconds 2).
constexpr int64_t hold_us = 2'000'000;

uint16_t u(int v) {
  return static_cast<uint16_t>(v);
}

// One touch as the controller sends it: a report per sample, `interval` apart (or at the
// offsets given, from the first), then the release one interval after the last. The bench
// passes over the first report of a touch, so it repeats the first sample.
struct Touch {
  Points points;
  Time interval = 10ms;
  std::vector<int64_t> offsets_us = {};  // of each sample after the passed-over first
};

// Touches 300 ms apart from 2.5 s on, in Linear mode, recorded as touchtest records itself.
std::string session(const std::vector<Touch>& touches) {
  sim::VirtualPc vpc;
  vpc.set_time_limit(10min);
  auto& ctl = vpc.attach<TouchController>(pc::com1, {.x_range = range, .y_range = range});
  vpc.keyboard.type_at(2s, "/");
  Time at = 2500ms;
  for (const Touch& t : touches) {
    ctl.touch_at(at, 0x02, t.points.front().x, t.points.front().y);
    const Time first = at + t.interval;
    Time last = first;
    for (size_t i = 0; i < t.points.size(); ++i) {
      last = t.offsets_us.empty() ? first + t.interval * static_cast<int64_t>(i)
                                  : first + Time{t.offsets_us[i]};
      ctl.touch_at(last, 0x02, t.points[i].x, t.points[i].y);
    }
    ctl.touch_at(last + t.interval, 0x00, t.points.back().x, t.points.back().y);
    at = last + t.interval + 300ms;
  }
  vpc.keyboard.type_at(at + 200ms, "\x1b");
  return report_test::run_recorded(vpc);
}

report::Session read(const std::string& text, panel::PanelSize size = {250, 250}) {
  report::ReadOptions options;
  options.panel_size = size;
  const report::ReadResult r = report::read_capture_text(text, options);
  EXPECT_TRUE(r.session) << r.error;
  return r.session ? *r.session : report::Session{};
}

// --- the figures, worked out again here -------------------------------------------------

struct Place {
  double x, y;
};

std::vector<Place> in_mm(const Points& points) {
  std::vector<Place> out;
  for (const auto& p : points) out.push_back({p.x * mm_per_unit, p.y * mm_per_unit});
  return out;
}

// The largest distance of a point from the line through their mean along their main axis
// (the eigenvector of the larger eigenvalue of their covariance).
double largest_from_fitted_line(const std::vector<Place>& p) {
  double mx = 0, my = 0;
  for (const Place& q : p) mx += q.x, my += q.y;
  mx /= static_cast<double>(p.size());
  my /= static_cast<double>(p.size());
  double a = 0, b = 0, c = 0;  // the covariance [[a, b], [b, c]]
  for (const Place& q : p) {
    a += (q.x - mx) * (q.x - mx);
    b += (q.x - mx) * (q.y - my);
    c += (q.y - my) * (q.y - my);
  }
  const double larger = (a + c) / 2 + std::sqrt((a - c) * (a - c) / 4 + b * b);
  double vx = b, vy = larger - a;
  if (std::abs(vx) + std::abs(vy) < 1e-12) vx = 1, vy = 0;
  const double length = std::hypot(vx, vy);
  double worst = 0;
  for (const Place& q : p)
    worst = std::max(worst, std::abs((q.x - mx) * vy / length - (q.y - my) * vx / length));
  return worst;
}

double largest_from_mean(const std::vector<Place>& p) {
  double mx = 0, my = 0;
  for (const Place& q : p) mx += q.x, my += q.y;
  mx /= static_cast<double>(p.size());
  my /= static_cast<double>(p.size());
  double worst = 0;
  for (const Place& q : p) worst = std::max(worst, std::hypot(q.x - mx, q.y - my));
  return worst;
}

// The longest step that stands out from the stroke's pace: longer than four times the median
// of its steps between distinct positions (0 when none does).
double longest_jump(const std::vector<Place>& p) {
  std::vector<double> steps, moving;
  for (size_t i = 1; i < p.size(); ++i) {
    steps.push_back(std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y));
    if (steps.back() > 0) moving.push_back(steps.back());
  }
  std::sort(moving.begin(), moving.end());
  const size_t n = moving.size();
  const double pace = n % 2 == 1 ? moving[n / 2] : (moving[n / 2 - 1] + moving[n / 2]) / 2;
  double worst = 0;
  for (const double s : steps)
    if (s > 4 * pace) worst = std::max(worst, s);
  return worst;
}

// Reports every `period_us`: every window of the stroke holds them evenly, so its rate is the
// period's, as the report gives it, to 0.01 Hz.
double periodic_rate(int64_t period_us) {
  return std::round(1e6 / static_cast<double>(period_us) * 100) / 100;
}

// --- the touches ---------------------------------------------------------------------------

// From `from` to `to` in steps of 4 on one axis, `to` included.
Points line(int x0, int y0, int x1, int y1) {
  Points p;
  const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) / 4;
  for (int i = 0; i <= n; ++i)
    p.push_back({u(x0 + (x1 - x0) * i / std::max(n, 1)), u(y0 + (y1 - y0) * i / std::max(n, 1))});
  if (p.back().x != x1 || p.back().y != y1) p.push_back({u(x1), u(y1)});
  return p;
}

// Eighteen samples 4 units apart along y0, the middle six b units off it: the line fitted
// through them lies b/3 off, level, and the six 2b/3 from it.
Points bowed(int y0, int b) {
  Points p;
  for (int i = 0; i < 18; ++i) p.push_back({u(400 + 4 * i), u(y0 + (i >= 6 && i < 12 ? b : 0))});
  return p;
}

// A finger held at (500, 300) for `length`, a sample each `interval`, every other one `j` to
// the left and to the right.
Touch hold(Time length, Time interval = 10ms, int j = 1) {
  Touch t{{}, interval};
  const int64_t n = length / interval + 2;
  for (int64_t i = 0; i < n; ++i) t.points.push_back({u(500 + (i % 2 == 0 ? -j : j)), 300});
  return t;
}

// Eighty samples moving 4 units each, `interval` apart (1.3 s at 60 Hz).
Touch moving(Time interval = 10ms) {
  Touch t{{}, interval};
  for (int i = 0; i < 80; ++i) t.points.push_back({u(300 + 4 * i), 800});
  return t;
}

// --- the table ----------------------------------------------------------------------------

struct Built {
  std::string capture;
  double expected;  // the figure, worked out here
};

struct Figure {
  const char* criterion;  // the item it is judged by
  const char* file;       // the criteria, at hid's limit
  // The capture with the figure `steps` units from its limit (0 at it, -1 inside, +1 outside).
  std::function<Built(int steps)> build;
};

// A touchcal calibration of nine targets (a grid of 3 at 25 % from each edge: 250, 500 and
// 750 units), the finger at every target exactly but the first, which it misses by `d` units to
// the right; recorded. expected: the 95th percentile (nearest rank, of nine the largest) of the
// targets' leave-one-out errors, in mm, worked out here by a least-squares fit of its own.
Built calibration(int d) {
  touchcal_test::TouchcalRun run({}, {.x_range = range, .y_range = range});
  run.settings.grid = 3;
  run.settings.margin_percent = 25;
  std::vector<std::pair<double, double>> targets, points;
  for (size_t i = 0; i < run.target_count(); ++i) {
    const panel::Point t = run.target(i);
    targets.push_back({t.x, t.y});
    points.push_back({t.x * range + (i == 0 ? d : 0), t.y * range});
    run.touch(t, i == 0 ? d : 0);
  }
  run.key_after("\x1b");
  const std::string path = (run.dir.path() / "cal.txt").string();
  {
    capture::Recorder recorder([&run] { return run.vpc.now().count(); });
    EXPECT_TRUE(recorder.open(path, {}, capture::format_version));
    capture::record_start(recorder, "touchcal", "1.0", report_test::started,
                          run.vpc.video().adapter());
    capture::RecordedPc recorded(run.vpc.platform(), recorder);
    EXPECT_TRUE(touchcal::run_touchcal(recorded.pc(), run.settings).completed);
    recorder.flush();
  }
  std::ifstream in(path);
  Built out{{std::istreambuf_iterator<char>(in), {}}, 0};
  // Each target left out: the affine map u' = a u + b v + c (and v' likewise) fitted by least
  // squares to the others, from the points over the range to the targets, solved by Cramer's
  // rule; the error, from the target to where the map puts its point, in units.
  std::vector<double> errors;
  for (size_t k = 0; k < targets.size(); ++k) {
    double m[3][3] = {}, rx[3] = {}, ry[3] = {};
    for (size_t i = 0; i < targets.size(); ++i) {
      if (i == k) continue;
      const double row[3] = {points[i].first / range, points[i].second / range, 1};
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[r][c] += row[r] * row[c];
        rx[r] += row[r] * targets[i].first;
        ry[r] += row[r] * targets[i].second;
      }
    }
    const auto det = [](const double a[3][3]) {
      return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
             a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
             a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const auto solve = [&](const double rhs[3], double out3[3]) {
      for (int c = 0; c < 3; ++c) {
        double a[3][3];
        for (int r = 0; r < 3; ++r)
          for (int cc = 0; cc < 3; ++cc) a[r][cc] = cc == c ? rhs[r] : m[r][cc];
        out3[c] = det(a) / det(m);
      }
    };
    double fx[3], fy[3];
    solve(rx, fx);
    solve(ry, fy);
    const double pu = points[k].first / range, pv = points[k].second / range;
    const double ex = (fx[0] * pu + fx[1] * pv + fx[2] - targets[k].first) * range;
    const double ey = (fy[0] * pu + fy[1] * pv + fy[2] - targets[k].second) * range;
    errors.push_back(std::hypot(ex * mm_per_unit, ey * mm_per_unit));
  }
  std::sort(errors.begin(), errors.end());
  out.expected = errors[static_cast<size_t>(std::ceil(0.95 * errors.size())) - 1];
  return out;
}

const std::vector<Figure>& figures() {
  // Each edge's stroke reaches `gap` units short of its end; the others one unit short, which
  // passes.
  const auto reach = [](int edge) {
    return [edge](int steps) {
      int gap[4] = {1, 1, 1, 1};
      gap[edge] = 2 + steps;
      const Built b{session({{line(gap[0], 500, largest - gap[1], 500)},
                             {line(500, gap[2], 500, largest - gap[3])}}),
                    gap[edge] * mm_per_unit};
      return b;
    };
  };
  static const std::vector<Figure> table = {
      {"stationary jitter", "jitter 0.5",
       [](int steps) {
         // 2 units either side of the hold's mean: 0.5 mm.
         Touch h = hold(2100ms, 10ms, 2 + steps);
         return Built{session({h, moving()}), largest_from_mean(in_mm(h.points))};
       }},
      {"linearity", "linearity 1",
       [](int steps) {
         const Points p = bowed(600, 6 + steps);  // 2/3 of 6 units: 1 mm
         return Built{session({{p}}), largest_from_fitted_line(in_mm(p))};
       }},
      {"linearity near an edge", "linearity-edge 2",
       [](int steps) {
         const Points p = bowed(0, 12 + steps);  // 2/3 of 12 units: 2 mm, all within 14 of the top
         return Built{session({{p}}), largest_from_fitted_line(in_mm(p))};
       }},
      {"report rate while moving", "rate 60",
       [](int steps) {
         // 16666 us a report is 60.0024 Hz: 60.00 as the report gives it; 16664 us 60.01 and
         // 16669 us 59.99, a unit of 0.01 Hz either side.
         const int64_t period = steps == 0 ? 16666 : steps < 0 ? 16664 : 16669;
         return Built{session({moving(Time{period}), hold(2100ms)}), periodic_rate(period)};
       }},
      {"report rate held still", "rate 60",
       [](int steps) {
         const int64_t period = steps == 0 ? 16666 : steps < 0 ? 16664 : 16669;
         return Built{session({moving(), hold(2100ms, Time{period})}), periodic_rate(period)};
       }},
      {"edge reach, left (smallest X)", "edge-reach 0.5", reach(0)},
      {"edge reach, right (largest X)", "edge-reach 0.5", reach(1)},
      {"edge reach, top (smallest Y)", "edge-reach 0.5", reach(2)},
      {"edge reach, bottom (largest Y)", "edge-reach 0.5", reach(3)},
      {"jumps", "jump 3",
       [](int steps) {
         // Steps of 2 units (a pace of 0.5 mm), one of 12 (3 mm) among them.
         Points p;
         for (int i = 0, x = 300; i < 16; ++i, x += i == 8 ? 12 + steps : 2)
           p.push_back({u(x), 700});
         return Built{session({{p}}), longest_jump(in_mm(p))};
       }},
      {"accuracy (95 % of touchcal's targets)", "accuracy 1",
       [](int steps) { return calibration(4 + steps); }},  // 4 units: 1 mm
  };
  return table;
}

TEST(ReportCriteria, EachFigureAtItsLimitOneUnitInsideAndOneOutside) {
  for (const Figure& figure : figures()) {
    for (const int steps : {0, -1, 1}) {
      SCOPED_TRACE(std::string(figure.criterion) + (steps == 0  ? ", at the limit"
                                                    : steps < 0 ? ", inside"
                                                                : ", outside"));
      test_support::WorkDir dir(test_support::tolerances_12_12);
      const Built built = figure.build(steps);
      std::string why;
      const std::optional<report::Criteria> criteria = report::parse_criteria(figure.file, why);
      ASSERT_TRUE(criteria) << why;
      const report::Session s = read(built.capture);
      const report::Figures f = report::compute_figures(
          s, {.require_coverage = {}, .criteria = &*criteria, .hold_us = hold_us});
      const auto it = std::find_if(
          f.criteria.begin(), f.criteria.end(),
          [&](const report::CriterionResult& c) { return c.name == figure.criterion; });
      ASSERT_NE(it, f.criteria.end());
      ASSERT_TRUE(it->measured) << it->why_not_measured;
      // As the report judges it: a distance to 0.01 mm (a rate is worked out to 0.01 Hz).
      EXPECT_NEAR(*it->measured, std::round(built.expected * 100) / 100, 1e-9);
      if (steps == 0) {
        EXPECT_NEAR(*it->measured, it->limit, 1e-9);
      }
      EXPECT_EQ(it->verdict,
                steps > 0 ? report::CriterionVerdict::fail : report::CriterionVerdict::pass);
      // The other criteria of the file pass: the figure alone decides.
      for (const report::CriterionResult& c : f.criteria) {
        if (c.name != figure.criterion) {
          EXPECT_TRUE(c.pass()) << c.name;
        }
      }
      EXPECT_EQ(f.verdict, steps > 0 ? report::Verdict::fail : report::Verdict::pass)
          << f.verdict_reason;
    }
  }
}

// The session that meets every criterion of hid, the calibration's aside.
std::string meets_hid() {
  return session({hold(10100ms),
                  {line(1, 500, largest - 1, 500)},
                  {line(500, 1, 500, largest - 1)},
                  {bowed(600, 5)},
                  {bowed(0, 11)},
                  moving()});
}

TEST(ReportCriteria, ASessionMeetsHidAndTheHoldsLastAsLongAsAsked) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  const report::Session s = read(meets_hid());
  const report::Criteria hid = report::hid_criteria();
  const report::Figures f = report::compute_figures(s, {.require_coverage = {}, .criteria = &hid});
  ASSERT_EQ(f.criteria.size(), 11u);
  for (const report::CriterionResult& c : f.criteria) {
    SCOPED_TRACE(c.name);
    if (c.key == "accuracy") {
      // A touchtest capture holds no calibration: not measured, which fails nothing.
      EXPECT_EQ(c.verdict, report::CriterionVerdict::not_measured);
      EXPECT_EQ(c.why_not_measured, "the capture holds no touchcal calibration");
    } else {
      EXPECT_TRUE(c.pass()) << c.why_not_measured;
    }
  }
  EXPECT_EQ(f.verdict, report::Verdict::pass) << f.verdict_reason;
  const std::string table = report_test::printed(s, f);
  EXPECT_NE(table.find("\nPASS  criteria hid met; not measured: accuracy (95 % of touchcal's "
                       "targets)\n"),
            std::string::npos)
      << table;
  // The hold is measured over 1012 samples of 10.12 s (the release one interval after the last
  // sample), with the default hold length of 10 s; one of 20 s is longer than it.
  const auto jitter = [](const report::Figures& figures) { return figures.criteria.front(); };
  EXPECT_EQ(jitter(f).hold_samples, 1012u);
  EXPECT_EQ(jitter(f).hold_duration_us, 10'120'000);
  EXPECT_NE(table.find("stationary jitter                      <= 0.5 mm  0.25 mm (stroke 1: a "
                       "hold of 1012 samples, 10.12 s)"),
            std::string::npos)
      << table;
  const report::Figures longer =
      report::compute_figures(s, {.require_coverage = {}, .criteria = &hid, .hold_us = 20'000'000});
  EXPECT_FALSE(jitter(longer).measured);
  EXPECT_EQ(jitter(longer).why_not_measured,
            "no hold of 20 s or more (the longest: 10.12 s, stroke 1)");
  EXPECT_EQ(longer.verdict, report::Verdict::fail);
  const nlohmann::json j = nlohmann::json::parse(report::json_report("capture.txt", s, f));
  EXPECT_EQ(j["criteria"]["hold_us"], 10'000'000);
  EXPECT_EQ(j["criteria"]["items"][0]["hold"]["samples"], 1012);
  EXPECT_EQ(j["criteria"]["items"][0]["hold"]["duration_us"], 10'120'000);
  EXPECT_EQ(j["criteria"]["items"][3]["window_us"], 1'000'000);
  EXPECT_EQ(j["criteria"]["items"][10]["verdict"], "not measured");
}

// A pseudo-terminal's far end delivers each report late by its own delay: 100 to 250 us, and
// now and then several milliseconds (measured on the development machine, a controller model
// writing to a pseudo-terminal read by a reader thread). The offsets of a controller whose clock
// sends every `period_us`, so delayed.
std::vector<int64_t> late_by_a_pty(int64_t period_us, size_t n, uint32_t seed) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    int64_t delay = 100 + static_cast<int64_t>((seed >> 8) % 151);
    if ((seed >> 20) % 300 == 0) delay += 1000 + static_cast<int64_t>((seed >> 4) % 7000);
    out.push_back(static_cast<int64_t>(i) * period_us + delay);
  }
  return out;
}

TEST(ReportCriteria, ASixtyHertzControllerPassesThroughAPseudoTerminalsDelays) {
  struct Row {
    const char* what;
    int64_t period_us;
    report::CriterionVerdict verdict;
    const char* printed;
  };
  const Row rows[] = {
      {"60 Hz", 16666, report::CriterionVerdict::pass, "60.00 Hz"},
      {"59 Hz", 16949, report::CriterionVerdict::fail, "59.00 Hz"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test_support::WorkDir dir(test_support::tolerances_12_12);
    // Three strokes of three seconds, each with its own delays.
    std::vector<Touch> touches;
    for (uint32_t seed : {1u, 2u, 3u}) {
      Touch t = moving(Time{row.period_us});
      t.points.resize(180);
      for (size_t i = 80; i < 180; ++i) t.points[i] = {u(620 - 3 * static_cast<int>(i - 80)), 800};
      t.offsets_us = late_by_a_pty(row.period_us, t.points.size(), seed);
      touches.push_back(t);
    }
    const report::Session s = read(session(touches));
    std::string why;
    const std::optional<report::Criteria> rate = report::parse_criteria("rate 60", why);
    const report::Figures f =
        report::compute_figures(s, {.require_coverage = {}, .criteria = &*rate});
    const report::CriterionResult& moving_rate = f.criteria.front();
    EXPECT_EQ(moving_rate.verdict, row.verdict);
    EXPECT_EQ(report::criterion_measured_text(moving_rate).substr(0, 8), row.printed);
    // Its single longest interval carries a delay: taken alone it would read below 60 Hz.
    double slowest = 1e9;
    for (int k = 1; k <= 3; ++k)
      slowest = std::min(slowest, f.strokes[static_cast<size_t>(k - 1)].rate_hz->min);
    EXPECT_LT(slowest, 59.5);
  }
}

// The built-in controller (the window's mouse as the finger) reports at most 1022 across and
// 1021 down of its 1024 (the window's last pixel, 639 of 640 and 479 of 480, in its units):
// strokes from edge to edge reach every edge of a 304 x 228 mm panel within 0.5 mm, measured
// to its largest coordinate, 1023.
TEST(ReportCriteria, TheBuiltInControllersFullRangeStrokesReachEveryEdge) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  vpc.keyboard.type_at(2s, "/");
  Points across, down;
  for (int x = 0; x <= 1022; x += 14) across.push_back({u(x), 512});
  across.push_back({1022, 512});
  for (int y = 0; y <= 1021; y += 14) down.push_back({512, u(y)});
  down.push_back({512, 1021});
  across.insert(across.begin(), across.front());
  down.insert(down.begin(), down.front());
  ctl.stroke_at(2500ms, across);
  ctl.stroke_at(4000ms, down);
  vpc.keyboard.type_at(6s, "\x1b");
  const report::Session s = read(report_test::run_recorded(vpc), {304, 228});
  std::string why;
  const std::optional<report::Criteria> reach = report::parse_criteria("edge-reach 0.5", why);
  const report::Figures f =
      report::compute_figures(s, {.require_coverage = {}, .criteria = &*reach});
  ASSERT_EQ(f.criteria.size(), 4u);
  const double expected[4] = {0, 1 * 304.0 / 1024, 0, 2 * 228.0 / 1024};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(f.criteria[i].name);
    EXPECT_NEAR(*f.criteria[i].measured, std::round(expected[i] * 100) / 100, 1e-9);
    EXPECT_TRUE(f.criteria[i].pass());
  }
}

// Every output lists each criterion with its limit, what was measured, and its verdict.
TEST(ReportCriteria, EveryOutputListsThemAndAFileOfTheSameFormJudgesAlike) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  const report::Session s = read(session({{bowed(600, 9)}, moving()}));
  std::string why;
  const std::optional<report::Criteria> file =
      report::parse_criteria("# the bench's own\nlinearity 1.5   # mm\n\njump 3\n", why);
  ASSERT_TRUE(file) << why;
  const report::Figures f =
      report::compute_figures(s, {.require_coverage = {}, .criteria = &*file});
  ASSERT_EQ(f.criteria.size(), 2u);             // only those the file names
  EXPECT_EQ(f.verdict, report::Verdict::pass);  // 1.5 mm is within 1.5

  const report::Criteria hid = report::hid_criteria();
  const report::Figures h = report::compute_figures(s, {.require_coverage = {}, .criteria = &hid});
  const std::string table = report_test::printed(s, h);
  for (const char* expected : {
           "criteria    hid, in mm on the panel",
           "  linearity                              <= 1 mm    1.50 mm (stroke 1)",
           " FAIL\n",
           "  report rate while moving               >= 60 Hz   100.00 Hz (stroke 1)",
           "  report rate held still                 >= 60 Hz   not measured: no hold of 10 s "
           "or more",
           "  accuracy (95 % of touchcal's targets)  <= 1 mm    not measured: the capture holds "
           "no touchcal calibration not measured\n",
           "FAIL  criteria hid not met: stationary jitter, linearity, linearity near an edge, "
           "report rate held still",
       }) {
    EXPECT_NE(table.find(expected), std::string::npos) << expected << "\n" << table;
  }
  const nlohmann::json j = nlohmann::json::parse(report::json_report("capture.txt", s, h));
  EXPECT_EQ(j["criteria"]["name"], "hid");
  ASSERT_EQ(j["criteria"]["items"].size(), 11u);
  EXPECT_EQ(j["criteria"]["items"][1]["key"], "linearity");
  EXPECT_EQ(j["criteria"]["items"][1]["measured"], 1.5);
  EXPECT_EQ(j["criteria"]["items"][1]["limit"], 1);
  EXPECT_EQ(j["criteria"]["items"][1]["stroke"], 1);
  EXPECT_EQ(j["criteria"]["items"][1]["verdict"], "fail");
  EXPECT_EQ(j["verdict"], "fail");
}

// A failing figure is never printed as its limit, nor as one that would pass: it is judged as
// given, to two decimals, and were it not (a value given finer), it would get a third.
TEST(ReportCriteria, AFailingFigureNeverReadsAsItsLimit) {
  struct Row {
    double measured;
    double limit;
    bool at_least;
    const char* unit;
    report::CriterionVerdict verdict;
    const char* text;
  };
  const Row rows[] = {
      {0.504, 0.5, false, "mm", report::CriterionVerdict::fail, "0.504"},
      {0.496, 0.5, false, "mm", report::CriterionVerdict::pass, "0.50"},
      {0.75, 0.5, false, "mm", report::CriterionVerdict::fail, "0.75"},
      {59.99, 60, true, "Hz", report::CriterionVerdict::fail, "59.99"},
      {99.99, 100, true, "Hz", report::CriterionVerdict::fail, "99.99"},
      {60.0, 60, true, "Hz", report::CriterionVerdict::pass, "60.00"},
  };
  for (const Row& row : rows) {
    report::CriterionResult c;
    c.measured = row.measured;
    c.limit = row.limit;
    c.at_least = row.at_least;
    c.unit = row.unit;
    c.verdict = row.verdict;
    EXPECT_EQ(report::measured_value_text(c), row.text);
  }
}

TEST(ReportCriteria, AFileThatIsNoneSaysWhereAndWhy) {
  struct Row {
    const char* text;
    const char* error;
  };
  const Row rows[] = {
      {"", "no criterion in it"},
      {"# nothing\n\n", "no criterion in it"},
      {"jitter 0.5\nflatness 2\n",
       "line 2: no such criterion; a line is one of jitter, linearity, linearity-edge, rate, "
       "edge-reach, jump or accuracy and its limit, e.g. jitter 0.5"},
      {"jitter\n", "line 1: jitter wants one limit above 0, e.g. jitter 0.5"},
      {"rate 0\n", "line 1: rate wants one limit above 0, e.g. rate 60"},
      {"jump 3 mm\n", "line 1: jump wants one limit above 0, e.g. jump 0.5"},
      {"jump -3\n", "line 1: jump wants one limit above 0, e.g. jump 0.5"},
      {"jump 3\r\njump 4\n", "line 2: jump is given twice"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string why;
    EXPECT_FALSE(report::parse_criteria(row.text, why));
    EXPECT_EQ(why, row.error);
  }
  std::string why;
  const auto windows = report::parse_criteria("edge-reach 0.5\r\nrate 60\r\naccuracy 1\r\n", why);
  ASSERT_TRUE(windows) << why;
  EXPECT_EQ(windows->edge_reach_mm, 0.5);
  EXPECT_EQ(windows->min_rate_hz, 60);
  EXPECT_EQ(windows->accuracy_mm, 1);
  EXPECT_FALSE(windows->jitter_mm);
}

}  // namespace
