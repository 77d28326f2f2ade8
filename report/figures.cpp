#include "report/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace report {

namespace {

struct Mean {
  double x = 0;
  double y = 0;
};

Mean mean_of(const std::vector<Sample>& samples) {
  Mean m;
  for (const Sample& s : samples) {
    m.x += s.x;
    m.y += s.y;
  }
  m.x /= static_cast<double>(samples.size());
  m.y /= static_cast<double>(samples.size());
  return m;
}

// Orthogonal regression: the line through the mean along the samples' principal axis, which
// minimises the perpendicular distances, whatever the stroke's direction.
Straightness straightness_of(const std::vector<Sample>& samples) {
  const Mean m = mean_of(samples);
  double sxx = 0;
  double syy = 0;
  double sxy = 0;
  for (const Sample& s : samples) {
    const double dx = s.x - m.x;
    const double dy = s.y - m.y;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
  const double c = std::cos(theta);
  const double sn = std::sin(theta);
  Straightness out;
  double sum = 0;
  for (const Sample& s : samples) {
    const double d = std::abs(-(s.x - m.x) * sn + (s.y - m.y) * c);
    out.max = std::max(out.max, d);
    sum += d * d;
  }
  out.rms = std::sqrt(sum / static_cast<double>(samples.size()));
  // Equal spread every way (all samples at one point) leaves the line's direction open.
  out.has_angle = std::abs(sxx - syy) > 1e-9 || std::abs(sxy) > 1e-9;
  out.angle_deg = out.has_angle ? theta * 180.0 / std::numbers::pi : 0;
  if (out.angle_deg <= -90.0) out.angle_deg += 180.0;
  return out;
}

double median_of(std::vector<int64_t> values) {
  const size_t n = values.size();
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n / 2),
                   values.end());
  const double upper = static_cast<double>(values[n / 2]);
  if (n % 2 == 1) return upper;
  const double lower =
      static_cast<double>(*std::max_element(values.begin(), values.begin() + n / 2));
  return (lower + upper) / 2;
}

double hz(double interval_us) {
  return 1e6 / std::max(interval_us, 1.0);
}

}  // namespace

StrokeFigures stroke_figures(const Stroke& stroke, int x_range, int y_range) {
  StrokeFigures f;
  const std::vector<Sample>& samples = stroke.samples;
  if (samples.empty()) return f;

  for (size_t i = 1; i < samples.size(); ++i)
    f.intervals_us.push_back(samples[i].time_us - samples[i - 1].time_us);
  if (stroke.released) f.intervals_us.push_back(stroke.end_us - samples.back().time_us);
  if (!f.intervals_us.empty()) {
    const auto [shortest, longest] =
        std::minmax_element(f.intervals_us.begin(), f.intervals_us.end());
    const double median = median_of(f.intervals_us);
    f.rate_hz =
        Rate{hz(static_cast<double>(*longest)), hz(median), hz(static_cast<double>(*shortest))};
    for (int64_t interval : f.intervals_us)
      if (static_cast<double>(interval) > gap_factor * median) ++f.gaps;
  }

  if (samples.size() >= 2) f.straightness = straightness_of(samples);

  const int range = std::max(x_range, y_range) > 0 ? std::max(x_range, y_range) : 4096;
  const double limit = hold_fraction * range;
  const Mean m = mean_of(samples);
  double largest = 0;
  double sum = 0;
  for (const Sample& s : samples) {
    const double d = std::hypot(s.x - m.x, s.y - m.y);
    largest = std::max(largest, d);
    sum += d * d;
  }
  f.hold = static_cast<int>(samples.size()) >= hold_min_samples && largest <= limit;
  if (f.hold) f.jitter = Jitter{largest, std::sqrt(sum / static_cast<double>(samples.size()))};
  return f;
}

Figures compute_figures(const Session& session, const Judging& judging) {
  Figures out;
  const Controller& c = session.controller;
  const int x_range = c.x_range > 0 ? c.x_range : 4096;
  const int y_range = c.y_range > 0 ? c.y_range : 4096;
  for (const Stroke& stroke : session.strokes) {
    out.strokes.push_back(stroke_figures(stroke, c.x_range, c.y_range));
    for (const Sample& s : stroke.samples) {
      const int column = std::clamp(int64_t{s.x} * coverage_cells / x_range, int64_t{0},
                                    int64_t{coverage_cells - 1});
      const int row = std::clamp(int64_t{s.y} * coverage_cells / y_range, int64_t{0},
                                 int64_t{coverage_cells - 1});
      ++out.coverage.grid[static_cast<size_t>(row)][static_cast<size_t>(column)];
    }
  }
  for (const StrokeFigures& f : out.strokes) {
    out.intervals_us.insert(out.intervals_us.end(), f.intervals_us.begin(), f.intervals_us.end());
    if (f.rate_hz && (!out.minimum_rate_hz || f.rate_hz->min < *out.minimum_rate_hz))
      out.minimum_rate_hz = f.rate_hz->min;
    if (f.hold) ++out.holds;
    if (f.jitter && (!out.worst_jitter || f.jitter->max > out.worst_jitter->max))
      out.worst_jitter = f.jitter;
  }
  if (!out.intervals_us.empty()) out.median_rate_hz = hz(median_of(out.intervals_us));
  for (const Stroke& stroke : session.strokes) {
    const Verdict v = stroke.linear.verdict;
    ++(v == Verdict::pass        ? out.passing
       : v == Verdict::fail      ? out.failing
       : v == Verdict::undecided ? out.undecided
                                 : out.not_judged);
  }
  for (const auto& row : out.coverage.grid)
    for (uint32_t n : row)
      if (n > 0) ++out.coverage.covered;
  out.coverage.fraction = out.coverage.covered / double{coverage_cells * coverage_cells};

  // The worst stroke: of the failing ones if any fail, else of the decided ones; the largest
  // deviation, the first of equals.
  const Stroke* worst = nullptr;
  if (out.failing > 0) out.verdict = Verdict::fail;
  for (const Stroke& stroke : session.strokes) {
    const Verdict v = stroke.linear.verdict;
    if (out.verdict == Verdict::fail ? v != Verdict::fail : v != Verdict::pass) continue;
    if (worst == nullptr || stroke.linear.max_deviation > worst->linear.max_deviation)
      worst = &stroke;
  }
  out.worst_stroke = worst != nullptr ? worst->index : 0;

  char text[160];
  const int judged = out.passing + out.failing + out.undecided;
  if (out.failing > 0) {
    std::snprintf(text, sizeof text, "%d of %d judged stroke%s failed the Linear test", out.failing,
                  judged, judged == 1 ? "" : "s");
    out.verdict_reason = text;
  } else if (out.passing == 0) {
    out.verdict = Verdict::undecided;
    out.verdict_reason = judged == 0 ? "no stroke was drawn in Linear mode"
                                     : "no Linear stroke was long and straight enough to decide";
  }
  // A touchcal capture is judged by its calibration, as touchcal judged it: touchcal has no
  // Linear mode, so its touches are strokes no screen judged.
  if (session.calibration) {
    const CalibrationReport& c = *session.calibration;
    out.verdict = !c.complete ? Verdict::undecided : c.run.pass ? Verdict::pass : Verdict::fail;
    out.verdict_reason = calibration_verdict_reason(c);
    out.worst_stroke = 0;
  }
  if (judging.require_coverage && out.coverage.fraction < *judging.require_coverage) {
    std::snprintf(text, sizeof text, "coverage %.1f %% is below the %.1f %% required",
                  100 * out.coverage.fraction, 100 * *judging.require_coverage);
    out.verdict_reason = out.verdict == Verdict::fail ? out.verdict_reason + "; " + text : text;
    out.verdict = Verdict::fail;
  }
  // A session whose last search found no controller did not end with a working panel.
  if (!session.attempts.empty() &&
      session.attempts.back().outcome == ConnectionAttempt::Outcome::error_screen) {
    std::snprintf(text, sizeof text,
                  "connection attempt %d found no controller (\"Controller Error !\")",
                  session.attempts.back().index);
    out.verdict_reason = out.verdict == Verdict::fail ? out.verdict_reason + "; " + text : text;
    out.verdict = Verdict::fail;
  }
  return out;
}

}  // namespace report
