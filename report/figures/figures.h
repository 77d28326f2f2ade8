#pragma once
// The figures of a session: per stroke its straightness, report rate, gaps and, for a hold,
// its jitter; for the session the coverage of the panel, the verdict and the worst stroke.
//
// They are reckoned stroke by stroke as the capture is read, so that memory stays the same
// however long the session: a stroke's samples are looked at once, when it ends
// (Tally::stroke_ended), and what is kept of it is a StrokeRecord of plain values, the running
// totals of the session, and the few strokes the page shows (bounded).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "report/figures/read_session.h"
#include "report/figures/stroke_log.h"
#include "report/figures/stroke_map.h"

namespace report {

struct Straightness {
  double max = 0;          // the largest perpendicular distance from the fitted line
  double rms = 0;          // and its root mean square
  double angle_deg = 0;    // the line against the X axis, -90 to 90
  bool has_angle = false;  // the samples have a main direction: not all at one point
};

struct Rate {
  double min = 0;  // from the longest interval between two reports
  double median = 0;
  double max = 0;  // from the shortest
};

struct Jitter {
  double max = 0;  // the largest distance of a sample from the mean
  double rms = 0;
};

// A stroke's own figures, from its samples. Plain values only: they are kept in a StrokeRecord.
struct StrokeFigures {
  bool hold = false;  // at least 10 samples, all within 2 % of the larger range of their mean
  std::optional<Straightness> straightness;  // from 2 samples on
  std::optional<Rate> rate_hz;               // from 2 reports on
  int gaps = 0;                              // intervals longer than three times the median
  std::optional<Jitter> jitter;              // a hold's
  // The same distances in mm, when the panel's size is known: the straightness and jitter of
  // the samples placed on the glass, the Linear test's deviation and tolerance along its axis
  // (Y for a horizontal stroke, X for a vertical one).
  std::optional<Straightness> straightness_mm;
  std::optional<Jitter> jitter_mm;
  std::optional<double> deviation_mm;
  std::optional<double> tolerance_mm;
  // Steps between consecutive samples: the longest, and the jumps: longer than jump_mm on the
  // glass (without the panel's size, than jump_fraction of the larger range) and than
  // jump_pace_factor times the stroke's median step.
  double largest_step = 0;
  std::optional<double> largest_step_mm;
  int jumps = 0;
  // The smallest and largest X and Y of the samples within the controller's range.
  bool reach_seen = false;
  int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  // The report rate while the finger moves: from the longest interval between two samples at
  // different places (none for a hold, or a stroke that never moved).
  std::optional<double> moving_min_rate_hz;
  // With the panel's size: the largest distance of a sample from the line fitted through the
  // samples on the glass, of those farther than edge_band_mm from every edge of the panel and
  // of those within it.
  std::optional<double> linearity_mm;
  std::optional<double> linearity_edge_mm;
};

// A judged stroke as every output shows it: the stroke without its samples, and its figures.
// Plain values only (checked below): a long session's records wait in a file (StrokeLog).
struct StrokeRecord {
  int index = 0;  // from 1, in order of the touch-down
  Mode mode = Mode::unknown;
  int connection = 0;
  bool mode_changed = false;
  bool judged = false;
  bool released = false;
  int64_t start_us = 0;  // the touch-down
  int64_t end_us = 0;
  uint32_t samples = 0;
  LinearResult linear;
  Sample touch_down;
  // Where the page marks a failing stroke: its worst sample, or the one at which the direction
  // could not be decided.
  Sample marked;
  StrokeFigures figures;
};
static_assert(std::is_trivially_copyable_v<StrokeRecord>);

// A stroke's record, from the stroke (its samples at hand) and its figures.
StrokeRecord record_of(const Stroke& stroke, const StrokeFigures& figures);

inline constexpr int coverage_cells = 16;

struct Coverage {
  // Samples per cell; row 0 is the top of the coordinate range (Y from 0), column 0 its left.
  std::array<std::array<uint32_t, coverage_cells>, coverage_cells> grid{};
  int covered = 0;  // cells with a sample
  double fraction = 0;
};

// Every report interval of the session, counted by its length in microseconds: the median and
// the histogram without keeping each one. Lengths under 65.536 ms, where nearly all lie, are
// counted in a table (at most 512 KiB); longer ones, rare, one count per length.
class IntervalCounts {
 public:
  void add(int64_t interval_us, uint64_t times = 1);
  uint64_t total() const { return total_; }
  // The median as the middle of the sorted intervals (the mean of the two middle ones for an
  // even count); nullopt when there are none.
  std::optional<double> median_us() const;
  // How many lie in [from_us, to_us).
  uint64_t between(int64_t from_us, int64_t to_us) const;
  // f(length_us, count) for each length counted, shortest first.
  template <class F>
  void for_each(F&& f) const {
    auto large = large_.begin();
    for (; large != large_.end() && large->first < 0; ++large) f(large->first, large->second);
    for (size_t v = 0; v < small_.size(); ++v)
      if (small_[v] > 0) f(static_cast<int64_t>(v), small_[v]);
    for (; large != large_.end(); ++large) f(large->first, large->second);
  }

 private:
  static constexpr int64_t small_limit = 65536;
  std::vector<uint64_t> small_;  // by length, as long as the longest seen
  std::map<int64_t, uint64_t> large_;
  uint64_t total_ = 0;
};

// What the page shows of the strokes, within bounds however many there are.
struct StrokeSketch {
  // Of these the page shows only as many as it has room for.
  static constexpr size_t kept_failing = 64;
  static constexpr size_t kept_first = 64;
  static constexpr size_t kept_worst_paths = 16;
  std::optional<StrokeMap> map;  // from the first stroke on
  // The failing strokes, the worst (largest deviation) first, the first of equals first.
  std::vector<StrokeRecord> worst_failing;
  // The paths of the first of those (at most kept_worst_paths), which the page draws on top.
  std::vector<StrokeMap::Path> worst_paths;
  std::vector<StrokeRecord> first;              // the first strokes, in order
  std::vector<StrokeRecord> first_not_failing;  // the first strokes that do not fail, in order
};

// The extremes over the strokes that a certification suite's criteria judge (criteria.h), each
// with the stroke it came from (from 1).
struct Extremes {
  std::optional<double> jitter_mm;  // a hold's largest distance from its mean
  int jitter_stroke = 0;
  std::optional<double> linearity_mm;  // of a judged stroke that is no hold, off the edges
  int linearity_stroke = 0;
  std::optional<double> linearity_edge_mm;  // ... within edge_band_mm of an edge
  int linearity_edge_stroke = 0;
  std::optional<double> moving_min_rate_hz;  // of a stroke that is no hold
  int rate_stroke = 0;
  std::optional<double> largest_step_mm;  // of any stroke
  int step_stroke = 0;
  bool reach_seen = false;  // the smallest and largest X and Y within the range
  int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
};

// One criterion of a suite, judged.
struct CriterionResult {
  std::string name;       // "stationary jitter", "edge reach, left", ...
  std::string key;        // its key in a criteria file: "jitter", "edge-reach", ...
  bool at_least = false;  // the measure must reach the limit (a rate), not stay within it
  double limit = 0;
  std::string unit = "mm";
  std::optional<double> measured;  // none: nothing to measure it on
  int stroke = 0;                  // the stroke it was measured on, from 1; 0 for none
  std::string why_not_measured;
  bool pass = false;
};

struct Criteria;

struct Figures {
  // Each stroke's figures, as session.strokes: only when the session keeps its strokes
  // (ReadOptions::keep_strokes); the outputs read the records of `log` instead.
  std::vector<StrokeFigures> strokes;
  // Every stroke's record, in order; empty for a session built without a reader.
  std::shared_ptr<const StrokeLog> log;
  int stroke_count = 0;
  bool mode_changed = false;  // a stroke's mode changed during its touch
  Coverage coverage;
  // Of the judged strokes; the others are not judged.
  int passing = 0;
  int failing = 0;
  int undecided = 0;
  int not_judged = 0;
  int holds = 0;
  std::optional<double> median_rate_hz;   // over every interval of every stroke
  std::optional<double> minimum_rate_hz;  // the lowest stroke minimum
  std::optional<Jitter> worst_jitter;     // the hold with the largest
  std::optional<Jitter> worst_jitter_mm;  // the same hold's, in mm
  uint64_t jumps = 0;                     // every stroke's
  Extremes extremes;
  // With --criteria: its name and each criterion judged; the verdict is theirs.
  std::string criteria_name;
  std::vector<CriterionResult> criteria;
  IntervalCounts intervals;  // every stroke's
  // fail when a judged stroke fails the Linear test, the session covered less than asked, or
  // its last search for the controller ended on the error screen; undecided (no verdict) when
  // no judged stroke was decided.
  Verdict verdict = Verdict::pass;
  std::string verdict_reason;         // why it fails or has none; empty for a pass
  int worst_stroke = 0;               // its index from 1; 0 when no stroke was decided or failed
  std::optional<StrokeRecord> worst;  // its record
  StrokeSketch sketch;
};

// The thresholds the figures use.
inline constexpr int hold_min_samples = 10;
inline constexpr double hold_fraction = 0.02;
inline constexpr double gap_factor = 3.0;
inline constexpr double jump_mm = 3.0;
inline constexpr double jump_fraction = 0.01;
inline constexpr double jump_pace_factor = 4.0;
inline constexpr double edge_band_mm = 3.5;

struct Judging {
  std::optional<double> require_coverage;  // a fraction, 0 to 1
  // A certification suite's criteria, which then give the verdict (the panel's size known).
  const Criteria* criteria = nullptr;
};

// The intervals between a stroke's consecutive reports, its release included.
std::vector<int64_t> intervals_of(const Stroke& stroke);
// mm per controller unit along X and Y, for a panel of that size over the controller's ranges.
struct MmScale {
  double x = 0;
  double y = 0;
};
std::optional<MmScale> mm_scale(const std::optional<panel::PanelSize>& panel_size,
                                const Controller& controller);
std::optional<MmScale> mm_scale(const Session& session);

// A stroke's figures, from its own samples. With scale, in mm too.
StrokeFigures stroke_figures(const Stroke& stroke, int x_range, int y_range,
                             const std::optional<MmScale>& scale = std::nullopt);

// The session's figures as they build up while its capture is read.
class Tally {
 public:
  // keep_figures: each stroke's figures are kept too (Figures::strokes).
  explicit Tally(bool keep_figures);
  ~Tally();
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;

  // A stroke has ended, its samples at hand for the last time: its figures, and what its
  // samples add to the session's (coverage, intervals). Strokes end in any order; `controller`
  // is the one the session found, whose ranges the figures use.
  struct Ended {
    StrokeFigures figures;
    StrokeMap::Path path;  // its line on the page's map
  };
  // With the panel's size, its figures in mm too.
  Ended stroke_ended(const Stroke& stroke, const Controller& controller,
                     const std::optional<panel::PanelSize>& panel_size = std::nullopt);

  // Then, in the order of their touch-down, each numbered: the running totals, the page's
  // strokes and the record in the log. `path` as stroke_ended gave it.
  void add(const StrokeRecord& record, const StrokeMap::Path& path);

  // The figures so far (without the session's verdict: compute_figures gives that).
  const Figures& figures() const { return figures_; }
  // The failing and the passing stroke of the largest deviation, the first of equals.
  const std::optional<StrokeRecord>& worst_fail() const { return worst_fail_; }
  const std::optional<StrokeRecord>& worst_pass() const { return worst_pass_; }

 private:
  Figures figures_;
  std::shared_ptr<StrokeLog> log_;
  bool keep_figures_ = false;
  std::optional<StrokeRecord> worst_pass_;
  std::optional<StrokeRecord> worst_fail_;
};

// The session's figures, its verdict among them, from what its reader tallied.
Figures compute_figures(const Session& session, const Judging& judging = {});

}  // namespace report
