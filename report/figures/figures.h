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

// The report rate from single intervals between a stroke's reports (its release included).
struct Rate {
  double min = 0;  // from the longest interval between two reports
  double median = 0;
  double max = 0;  // from the shortest
};

struct Jitter {
  double max = 0;  // the largest distance of a sample from the mean
  double rms = 0;
};

// Why a stroke's reports do not count for the session's report rate: their times are not the
// controller's pace. none: they count.
enum class RateLeftOut : uint8_t {
  none,
  handshake,  // it straddles a handshake: samples of it waited in the ring through one
  reset,      // a Reset cut it
};
const char* name_of(RateLeftOut why);

// A stroke's own figures, from its samples. Plain values only: they are kept in a StrokeRecord.
struct StrokeFigures {
  bool hold = false;  // at least 10 samples, all within 2 % of the larger range of their mean
  std::optional<Straightness> straightness;  // from 2 samples on
  std::optional<Rate> rate_hz;               // from 2 reports on
  int gaps = 0;                              // intervals longer than three times the median
  // The report rate as the criteria count it: the lowest over any window of rate_window_us of
  // the stroke's reports (window_rate_of), to rate_resolution_hz; none under two reports.
  std::optional<double> window_rate_hz;
  RateLeftOut rate_left_out = RateLeftOut::none;
  std::optional<Jitter> jitter;  // a hold's
  // The same distances in mm, when the panel's size is known: the straightness and jitter of
  // the samples placed on the glass, the Linear test's deviation and tolerance along its axis
  // (Y for a horizontal stroke, X for a vertical one).
  std::optional<Straightness> straightness_mm;
  std::optional<Jitter> jitter_mm;
  std::optional<double> deviation_mm;
  std::optional<double> tolerance_mm;
  // Steps between consecutive samples (on the glass with the panel's size, else in units):
  // the longest; the longest that stands out from the stroke's pace (jump_pace_factor times
  // its median step between distinct positions, repeated positions left out; every step of a
  // stroke with fewer than pace_min_steps such steps); and the jumps, steps that stand out and
  // are longer than jump_mm (without the panel's size, jump_fraction of the larger range).
  double largest_step = 0;
  std::optional<double> largest_step_mm;
  std::optional<double> outstanding_step;     // in the unit of the steps; none: no step stands out
  std::optional<double> outstanding_step_mm;  // with the panel's size
  int jumps = 0;
  // The smallest and largest X and Y of the samples within the controller's range.
  bool reach_seen = false;
  int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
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

// A figure measured over the session's strokes and the stroke it came from (from 1; 0 for
// none).
struct Measured {
  std::optional<double> value;
  int stroke = 0;
};

// The session's figures that a certification suite's criteria judge (criteria.h), each over
// the strokes it is defined on; worked out from every stroke's record once the capture is read.
struct Measures {
  int64_t hold_us = 0;  // how long a hold lasts, at least, for the stationary figures
  // Stationary jitter: the largest over the holds of at least hold_us, and that hold's samples
  // and length; the longest hold of all, for when none was long enough.
  Measured jitter_mm;
  uint32_t jitter_samples = 0;
  int64_t jitter_duration_us = 0;
  int holds = 0;       // every hold
  int long_holds = 0;  // of at least hold_us
  Measured longest_hold_us;
  Measured linearity_mm;       // of a judged stroke that is no hold, off the edges
  Measured linearity_edge_mm;  // ... within edge_band_mm of an edge
  // The lowest window rate of the strokes that are no hold (moving), and of the holds of at
  // least hold_us (stationary), the strokes whose reports do not count left out.
  Measured moving_rate_hz;
  Measured stationary_rate_hz;
  int rate_left_out = 0;    // strokes left out of the rate
  Measured jump_mm;         // the longest step that stands out from its stroke's pace
  bool any_steps = false;   // a stroke of two samples
  bool reach_seen = false;  // the smallest and largest X and Y within the range
  int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  // touchcal's calibration: the 95th percentile (nearest rank) of its targets' leave-one-out
  // errors on the glass, with why there is none.
  std::optional<double> accuracy_p95_mm;
  std::string accuracy_why_not;
};

// One criterion of a suite, judged: pass or fail; not measured only for one that the session
// could not hold (touchcal's accuracy, of a capture without a calibration), which then neither
// passes nor fails.
enum class CriterionVerdict { pass, fail, not_measured };
const char* name_of(CriterionVerdict verdict);

struct CriterionResult {
  std::string name;       // "stationary jitter", "edge reach, left", ...
  std::string key;        // its key in a criteria file: "jitter", "edge-reach", ...
  bool at_least = false;  // the measure must reach the limit (a rate), not stay within it
  double limit = 0;
  std::string unit = "mm";
  std::optional<double> measured;  // none: nothing to measure it on
  int stroke = 0;                  // the stroke it was measured on, from 1; 0 for none
  std::string why_not_measured;
  CriterionVerdict verdict = CriterionVerdict::fail;
  bool pass() const { return verdict == CriterionVerdict::pass; }
  // What it was measured over: a hold's samples and length (stationary jitter), the rate's
  // window and the strokes left out of it; 0 where it does not apply.
  uint32_t hold_samples = 0;
  int64_t hold_duration_us = 0;
  int64_t window_us = 0;
  int left_out = 0;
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
  std::optional<double> median_interval_us;  // over every interval of every stroke
  std::optional<Jitter> worst_jitter;        // the hold with the largest
  std::optional<Jitter> worst_jitter_mm;     // the same hold's, in mm
  // That hold: its stroke, its samples and how long it lasted.
  int worst_jitter_stroke = 0;
  uint32_t worst_jitter_samples = 0;
  int64_t worst_jitter_duration_us = 0;
  uint64_t jumps = 0;  // every stroke's
  // The criteria's figures, the report rate among them; empty when the strokes could not be
  // read back.
  Measures measures;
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
inline constexpr int pace_min_steps = 3;
inline constexpr double edge_band_mm = 3.5;
// The report rate: the window it is counted over, and what it is given to.
inline constexpr int64_t rate_window_us = 1'000'000;
inline constexpr double rate_resolution_hz = 0.01;
// What a distance of the criteria is judged to, in mm, as the outputs print it: finer than
// any controller reports.
inline constexpr double mm_resolution = 0.01;
// How long a hold lasts, at least, for the stationary figures (--hold-seconds): the ten
// seconds the certification's stationary-jitter test holds a contact for.
inline constexpr int64_t default_hold_us = 10'000'000;

struct Judging {
  std::optional<double> require_coverage;  // a fraction, 0 to 1
  // A certification suite's criteria, which then give the verdict (the panel's size known).
  const Criteria* criteria = nullptr;
  int64_t hold_us = default_hold_us;
};

// The intervals between a stroke's consecutive reports, its release included.
std::vector<int64_t> intervals_of(const Stroke& stroke);
// The arrival times of a stroke's reports: its samples', and its release's.
std::vector<int64_t> report_times(const Stroke& stroke);
// The lowest report rate over any window of window_us of these reports (arrival times in
// order), to rate_resolution_hz; none for fewer than two. The window starts at each report
// and holds the reports that came within window_us of it (a stroke shorter than the window is
// one window). Its rate is taken so that the lateness of any one report on its way in (the
// host's reading, a pseudo-terminal, a USB adapter) moves it by nothing: h intervals, half the
// window's, over the median time they take from each report of the window to the one h
// later. A window of no interval (the next report more than window_us later) has the rate of
// that one interval.
std::optional<double> window_rate_of(const std::vector<int64_t>& times,
                                     int64_t window_us = rate_window_us);
// A rate as the report judges it: to rate_resolution_hz.
double rate_as_given(double hz);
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
