#include "report/figures/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "report/figures/criteria.h"

namespace report {

namespace {

struct Mean {
  double x = 0;
  double y = 0;
};

// A sample's place: in controller units, or in mm on the glass.
struct Place {
  double x = 0;
  double y = 0;
};

std::vector<Place> places_of(const std::vector<Sample>& samples, MmScale scale = {1, 1}) {
  std::vector<Place> out;
  out.reserve(samples.size());
  for (const Sample& s : samples) out.push_back({s.x * scale.x, s.y * scale.y});
  return out;
}

Mean mean_of(const std::vector<Place>& samples) {
  Mean m;
  for (const Place& s : samples) {
    m.x += s.x;
    m.y += s.y;
  }
  m.x /= static_cast<double>(samples.size());
  m.y /= static_cast<double>(samples.size());
  return m;
}

// Orthogonal regression: the line through the mean along the samples' principal axis, which
// minimises the perpendicular distances, whatever the stroke's direction.
// With distances, each sample's distance from the line, in order.
Straightness straightness_of(const std::vector<Place>& samples,
                             std::vector<double>* distances = nullptr) {
  const Mean m = mean_of(samples);
  double sxx = 0;
  double syy = 0;
  double sxy = 0;
  for (const Place& s : samples) {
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
  for (const Place& s : samples) {
    const double d = std::abs(-(s.x - m.x) * sn + (s.y - m.y) * c);
    if (distances != nullptr) distances->push_back(d);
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

// The largest distance of a sample from the samples' mean, and its root mean square.
Jitter spread_of(const std::vector<Place>& samples) {
  const Mean m = mean_of(samples);
  Jitter out;
  double sum = 0;
  for (const Place& s : samples) {
    const double d = std::hypot(s.x - m.x, s.y - m.y);
    out.max = std::max(out.max, d);
    sum += d * d;
  }
  out.rms = std::sqrt(sum / static_cast<double>(samples.size()));
  return out;
}

}  // namespace

std::optional<MmScale> mm_scale(const std::optional<panel::PanelSize>& panel_size,
                                const Controller& c) {
  if (!panel_size || c.x_range <= 0 || c.y_range <= 0) return std::nullopt;
  return MmScale{panel_size->width_mm / c.x_range, panel_size->height_mm / c.y_range};
}

std::optional<MmScale> mm_scale(const Session& session) {
  return mm_scale(session.panel_size, session.controller);
}

const char* name_of(RateLeftOut why) {
  switch (why) {
    case RateLeftOut::handshake:
      return "handshake";
    case RateLeftOut::reset:
      return "reset";
    default:
      return "none";
  }
}

std::vector<int64_t> report_times(const Stroke& stroke) {
  std::vector<int64_t> out;
  out.reserve(stroke.samples.size() + 1);
  for (const Sample& s : stroke.samples) out.push_back(s.time_us);
  if (stroke.released && !stroke.samples.empty()) out.push_back(stroke.end_us);
  return out;
}

double rate_as_given(double hz) {
  return std::round(hz / rate_resolution_hz) * rate_resolution_hz;
}

std::optional<double> window_rate_of(const std::vector<int64_t>& times, int64_t window_us) {
  const size_t n = times.size();
  if (n < 2) return std::nullopt;
  std::optional<double> lowest;
  std::vector<int64_t> spans;
  size_t last = 0;  // the window's last report, which only moves on
  for (size_t first = 0; first + 1 < n; ++first) {
    last = std::max(last, first);
    while (last + 1 < n && times[last + 1] - times[first] <= window_us) ++last;
    double hz_here = 0;
    if (last == first) {
      hz_here = hz(static_cast<double>(times[first + 1] - times[first]));
    } else {
      const size_t intervals = last - first;
      const size_t half = std::max<size_t>(1, intervals / 2);
      spans.clear();
      for (size_t k = first; k + half <= last; ++k) spans.push_back(times[k + half] - times[k]);
      hz_here = static_cast<double>(half) * hz(median_of(spans));
    }
    lowest = std::min(lowest.value_or(hz_here), hz_here);
    // This window reaches the last report: every later one would lie within it.
    if (last + 1 == n) break;
  }
  return rate_as_given(*lowest);
}

std::vector<int64_t> intervals_of(const Stroke& stroke) {
  std::vector<int64_t> out;
  const std::vector<Sample>& samples = stroke.samples;
  for (size_t i = 1; i < samples.size(); ++i)
    out.push_back(samples[i].time_us - samples[i - 1].time_us);
  if (stroke.released && !samples.empty()) out.push_back(stroke.end_us - samples.back().time_us);
  return out;
}

namespace {

// The report rate from the intervals between the stroke's reports, and its gaps.
void rate_of(StrokeFigures& f, const Stroke& stroke) {
  const std::vector<int64_t> intervals = intervals_of(stroke);
  if (intervals.empty()) return;
  const auto [shortest, longest] = std::minmax_element(intervals.begin(), intervals.end());
  const double median = median_of(intervals);
  f.rate_hz =
      Rate{hz(static_cast<double>(*longest)), hz(median), hz(static_cast<double>(*shortest))};
  for (int64_t interval : intervals)
    if (static_cast<double>(interval) > gap_factor * median) ++f.gaps;
}

// Steps on the glass with the panel's size, else in units. A jump stands out from the stroke's
// own pace too, so that a fast stroke is not a row of jumps; the pace is the median of the
// steps between distinct positions, since a controller that repeats a position (a finger
// moving slowly, a pointer sampled less often than it reports) makes steps of none between
// them, and its median step would be nothing. range: the larger of the ranges.
void steps_of(StrokeFigures& f, const std::vector<Sample>& samples,
              const std::optional<MmScale>& scale, int range) {
  std::vector<double> steps;
  for (size_t i = 1; i < samples.size(); ++i) {
    const double dx = samples[i].x - samples[i - 1].x;
    const double dy = samples[i].y - samples[i - 1].y;
    f.largest_step = std::max(f.largest_step, std::hypot(dx, dy));
    steps.push_back(scale ? std::hypot(dx * scale->x, dy * scale->y) : std::hypot(dx, dy));
    if (scale) f.largest_step_mm = std::max(f.largest_step_mm.value_or(0), steps.back());
  }
  std::vector<double> moving;
  for (const double step : steps)
    if (step > 0) moving.push_back(step);
  std::optional<double> pace;
  if (moving.size() >= static_cast<size_t>(pace_min_steps)) {
    std::nth_element(moving.begin(),
                     moving.begin() + static_cast<std::ptrdiff_t>(moving.size() / 2), moving.end());
    pace = moving[moving.size() / 2];
    if (moving.size() % 2 == 0)
      pace = (*pace +
              *std::max_element(moving.begin(),
                                moving.begin() + static_cast<std::ptrdiff_t>(moving.size() / 2))) /
             2;
  }
  const double over = scale ? jump_mm : jump_fraction * range;
  for (const double step : steps) {
    if (step <= 0 || (pace && step <= jump_pace_factor * *pace)) continue;
    f.outstanding_step = std::max(f.outstanding_step.value_or(0), step);
    if (step > over) ++f.jumps;
  }
  if (scale) f.outstanding_step_mm = f.outstanding_step;
}

// The smallest and largest X and Y of the samples within the controller's range.
void reach_of(StrokeFigures& f, const std::vector<Sample>& samples, int x_range, int y_range) {
  for (const Sample& s : samples) {
    if (s.x < 0 || s.y < 0 || (x_range > 0 && s.x > x_range) || (y_range > 0 && s.y > y_range))
      continue;
    f.min_x = f.reach_seen ? std::min<int>(f.min_x, s.x) : s.x;
    f.max_x = f.reach_seen ? std::max<int>(f.max_x, s.x) : s.x;
    f.min_y = f.reach_seen ? std::min<int>(f.min_y, s.y) : s.y;
    f.max_y = f.reach_seen ? std::max<int>(f.max_y, s.y) : s.y;
    f.reach_seen = true;
  }
}

// The figures in mm on the glass: straightness, linearity off and within the edges' band,
// a hold's jitter, the Linear test's deviation and tolerance along its axis.
void in_mm(StrokeFigures& f, const Stroke& stroke, int x_range, int y_range, MmScale scale) {
  const std::vector<Sample>& samples = stroke.samples;
  const std::vector<Place> on_glass = places_of(samples, scale);
  if (samples.size() >= 2) {
    std::vector<double> distances;
    f.straightness_mm = straightness_of(on_glass, &distances);
    const double width = x_range * scale.x;
    const double height = y_range * scale.y;
    for (size_t i = 0; i < on_glass.size(); ++i) {
      const Place& at = on_glass[i];
      const bool near_edge = at.x < edge_band_mm || at.y < edge_band_mm ||
                             width - at.x < edge_band_mm || height - at.y < edge_band_mm;
      std::optional<double>& worst = near_edge ? f.linearity_edge_mm : f.linearity_mm;
      worst = std::max(worst.value_or(0), distances[i]);
    }
  }
  if (f.hold) f.jitter_mm = spread_of(on_glass);
  const LinearResult& r = stroke.linear;
  const double along = r.direction == Direction::horizontal ? scale.y : scale.x;
  if (r.direction != Direction::none && r.max_deviation >= 0)
    f.deviation_mm = r.max_deviation * along;
  if (r.direction != Direction::none && r.tolerance >= 0) f.tolerance_mm = r.tolerance * along;
}

}  // namespace

StrokeFigures stroke_figures(const Stroke& stroke, int x_range, int y_range,
                             const std::optional<MmScale>& scale) {
  StrokeFigures f;
  const std::vector<Sample>& samples = stroke.samples;
  if (samples.empty()) return f;
  const std::vector<Place> places = places_of(samples);
  rate_of(f, stroke);
  if (samples.size() >= 2) f.straightness = straightness_of(places);
  const int range = std::max(x_range, y_range) > 0 ? std::max(x_range, y_range) : 4096;
  const Jitter spread = spread_of(places);
  f.hold =
      static_cast<int>(samples.size()) >= hold_min_samples && spread.max <= hold_fraction * range;
  if (f.hold) f.jitter = spread;
  steps_of(f, samples, scale, range);
  reach_of(f, samples, x_range, y_range);
  f.window_rate_hz = window_rate_of(report_times(stroke));
  f.rate_left_out = stroke.from_backlog   ? RateLeftOut::handshake
                    : stroke.cut_by_reset ? RateLeftOut::reset
                                          : RateLeftOut::none;
  if (scale) in_mm(f, stroke, x_range, y_range, *scale);
  return f;
}

StrokeRecord record_of(const Stroke& stroke, const StrokeFigures& figures) {
  StrokeRecord r;
  r.index = stroke.index;
  r.mode = stroke.mode;
  r.connection = stroke.connection;
  r.mode_changed = stroke.mode_changed;
  r.judged = stroke.judged;
  r.released = stroke.released;
  r.end_us = stroke.end_us;
  r.samples = static_cast<uint32_t>(stroke.samples.size());
  r.linear = stroke.linear;
  if (!stroke.samples.empty()) {
    r.touch_down = stroke.samples.front();
    r.start_us = r.touch_down.time_us;
    const LinearResult& l = stroke.linear;
    const int n = l.failed_at_decision ? l.first_failing_sample : l.worst_sample;
    if (n >= 1 && static_cast<size_t>(n) <= stroke.samples.size())
      r.marked = stroke.samples[static_cast<size_t>(n - 1)];
  }
  r.figures = figures;
  return r;
}

void IntervalCounts::add(int64_t interval_us, uint64_t times) {
  total_ += times;
  if (interval_us < 0 || interval_us >= small_limit) {
    large_[interval_us] += times;
    return;
  }
  const auto at = static_cast<size_t>(interval_us);
  if (at >= small_.size()) small_.resize(at + 1);
  small_[at] += times;
}

std::optional<double> IntervalCounts::median_us() const {
  if (total_ == 0) return std::nullopt;
  // The values at sorted positions n/2 - 1 and n/2 (from 0).
  const uint64_t upper_at = total_ / 2;
  const uint64_t lower_at = total_ % 2 == 1 ? upper_at : upper_at - 1;
  std::optional<double> lower;
  std::optional<double> median;
  uint64_t passed = 0;
  for_each([&](int64_t value, uint64_t n) {
    if (median) return;
    passed += n;
    if (!lower && passed > lower_at) lower = static_cast<double>(value);
    if (passed > upper_at) {
      const double upper = static_cast<double>(value);
      median = total_ % 2 == 1 ? upper : (*lower + upper) / 2;
    }
  });
  return median;
}

uint64_t IntervalCounts::between(int64_t from_us, int64_t to_us) const {
  uint64_t n = 0;
  for_each([&](int64_t value, uint64_t count) {
    if (value >= from_us && value < to_us) n += count;
  });
  return n;
}

Tally::Tally(bool keep_figures) : log_(std::make_shared<StrokeLog>()), keep_figures_(keep_figures) {
  figures_.log = log_;
}

Tally::~Tally() = default;

Tally::Ended Tally::stroke_ended(const Stroke& stroke, const Controller& controller,
                                 const std::optional<panel::PanelSize>& panel_size) {
  Ended out;
  out.figures = stroke_figures(stroke, controller.x_range, controller.y_range,
                               mm_scale(panel_size, controller));
  const int x_range = controller.x_range > 0 ? controller.x_range : 4096;
  const int y_range = controller.y_range > 0 ? controller.y_range : 4096;
  for (const Sample& s : stroke.samples) {
    const int column = std::clamp(int64_t{s.x} * coverage_cells / x_range, int64_t{0},
                                  int64_t{coverage_cells - 1});
    const int row = std::clamp(int64_t{s.y} * coverage_cells / y_range, int64_t{0},
                               int64_t{coverage_cells - 1});
    ++figures_.coverage.grid[static_cast<size_t>(row)][static_cast<size_t>(column)];
  }
  // The intervals of a stroke whose reports are not at the controller's pace are no part of
  // the session's rate.
  if (out.figures.rate_left_out == RateLeftOut::none)
    for (const int64_t interval : intervals_of(stroke)) figures_.intervals.add(interval);
  if (!figures_.sketch.map) figures_.sketch.map.emplace(x_range, y_range);
  out.path = figures_.sketch.map->simplify(stroke.samples);
  return out;
}

namespace {

// The stroke's part of the session's totals: the holds and the worst jitter, the jumps.
void add_totals(Figures& f, const StrokeRecord& record) {
  const StrokeFigures& sf = record.figures;
  if (sf.hold) ++f.holds;
  if (sf.jitter && (!f.worst_jitter || sf.jitter->max > f.worst_jitter->max)) {
    f.worst_jitter = sf.jitter;
    f.worst_jitter_mm = sf.jitter_mm;
    f.worst_jitter_stroke = record.index;
    f.worst_jitter_samples = record.samples;
    f.worst_jitter_duration_us = record.end_us - record.start_us;
  }
  f.jumps += static_cast<uint64_t>(sf.jumps);
}

// What the page shows of the stroke: among the first strokes, among the worst failing ones
// with its path, or among the first that do not fail; and its path on the map.
void add_to_sketch(StrokeSketch& k, const StrokeRecord& record, const StrokeMap::Path& path) {
  const Verdict v = record.linear.verdict;
  if (k.first.size() < StrokeSketch::kept_first) k.first.push_back(record);
  if (v == Verdict::fail) {
    const auto at = std::upper_bound(k.worst_failing.begin(), k.worst_failing.end(), record,
                                     [](const StrokeRecord& a, const StrokeRecord& b) {
                                       return a.linear.max_deviation > b.linear.max_deviation;
                                     });
    const size_t position = static_cast<size_t>(at - k.worst_failing.begin());
    if (k.worst_failing.size() < StrokeSketch::kept_failing || at != k.worst_failing.end()) {
      k.worst_failing.insert(at, record);
      if (k.worst_failing.size() > StrokeSketch::kept_failing) k.worst_failing.pop_back();
    }
    if (position < StrokeSketch::kept_worst_paths) {
      k.worst_paths.insert(k.worst_paths.begin() + static_cast<std::ptrdiff_t>(position), path);
      if (k.worst_paths.size() > StrokeSketch::kept_worst_paths) k.worst_paths.pop_back();
    }
  } else if (k.first_not_failing.size() < StrokeSketch::kept_first) {
    k.first_not_failing.push_back(record);
  }
  if (k.map) k.map->add(v, path);
}

}  // namespace

void Tally::add(const StrokeRecord& record, const StrokeMap::Path& path) {
  Figures& f = figures_;
  ++f.stroke_count;
  if (keep_figures_) f.strokes.push_back(record.figures);
  log_->append(record);
  add_totals(f, record);
  if (record.mode_changed) f.mode_changed = true;
  const Verdict v = record.linear.verdict;
  ++(v == Verdict::pass        ? f.passing
     : v == Verdict::fail      ? f.failing
     : v == Verdict::undecided ? f.undecided
                               : f.not_judged);
  // The worst of the failing and of the passing strokes: the largest deviation, the first of
  // equals.
  std::optional<StrokeRecord>& worst = v == Verdict::fail ? worst_fail_ : worst_pass_;
  if ((v == Verdict::fail || v == Verdict::pass) &&
      (!worst || record.linear.max_deviation > worst->linear.max_deviation))
    worst = record;
  add_to_sketch(f.sketch, record, path);
}

namespace {

// The verdict of the Linear test: fail when a judged stroke fails, none when no judged stroke
// was decided.
void judge_linear(Figures& out) {
  out.verdict = out.failing > 0 ? Verdict::fail : Verdict::pass;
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
}

// A suite's criteria give the verdict instead of the Linear test, whose figures stay.
void judge_by_criteria(Figures& out, const Criteria& criteria, const Session& session) {
  out.criteria_name = criteria.name;
  out.criteria = judge_criteria(criteria, session, out);
  std::string failed;
  for (const CriterionResult& c : out.criteria) {
    if (c.verdict != CriterionVerdict::fail) continue;
    failed += failed.empty() ? "" : ", ";
    failed += c.name;
  }
  out.verdict = failed.empty() ? Verdict::pass : Verdict::fail;
  out.verdict_reason =
      failed.empty() ? std::string() : "criteria " + out.criteria_name + " not met: " + failed;
}

// Another reason to fail, said after those there are.
void fail_also(Figures& out, const char* reason) {
  out.verdict_reason = out.verdict == Verdict::fail ? out.verdict_reason + "; " + reason : reason;
  out.verdict = Verdict::fail;
}

}  // namespace

Figures compute_figures(const Session& session, const Judging& judging) {
  Figures out = session.tally ? session.tally->figures() : Figures{};
  out.median_interval_us = out.intervals.median_us();
  out.measures = measure(session, out, judging.hold_us);
  out.coverage.covered = 0;
  for (const auto& row : out.coverage.grid)
    for (uint32_t n : row)
      if (n > 0) ++out.coverage.covered;
  out.coverage.fraction = out.coverage.covered / double{coverage_cells * coverage_cells};

  // The worst stroke: of the failing ones if any fail, else of the decided ones.
  if (session.tally)
    out.worst = out.failing > 0 ? session.tally->worst_fail() : session.tally->worst_pass();
  out.worst_stroke = out.worst ? out.worst->index : 0;
  judge_linear(out);
  // A touchcal capture is judged by its calibration, as touchcal judged it: touchcal has no
  // Linear mode, so its touches are strokes no screen judged.
  if (session.calibration) {
    const CalibrationReport& c = *session.calibration;
    out.verdict = !c.complete ? Verdict::undecided : c.run.pass ? Verdict::pass : Verdict::fail;
    out.verdict_reason = calibration_verdict_reason(c);
    out.worst_stroke = 0;
    out.worst.reset();
  }
  if (judging.criteria != nullptr) judge_by_criteria(out, *judging.criteria, session);
  char text[160];
  if (judging.require_coverage && out.coverage.fraction < *judging.require_coverage) {
    std::snprintf(text, sizeof text, "coverage %.1f %% is below the %.1f %% required",
                  100 * out.coverage.fraction, 100 * *judging.require_coverage);
    fail_also(out, text);
  }
  // A session whose last search found no controller did not end with a working panel.
  if (!session.attempts.empty() &&
      session.attempts.back().outcome == ConnectionAttempt::Outcome::error_screen) {
    std::snprintf(text, sizeof text,
                  "connection attempt %d found no controller (\"Controller Error !\")",
                  session.attempts.back().index);
    fail_also(out, text);
  }
  return out;
}

}  // namespace report
