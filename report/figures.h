#pragma once
// The figures of a session: per stroke its straightness, report rate, gaps and, for a hold,
// its jitter; for the session the coverage of the panel, the verdict and the worst stroke.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/session.h"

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

struct StrokeFigures {
  bool hold = false;  // at least 10 samples, all within 2 % of the larger range of their mean
  std::optional<Straightness> straightness;  // from 2 samples on
  std::optional<Rate> rate_hz;               // from 2 reports on
  int gaps = 0;                              // intervals longer than three times the median
  std::optional<Jitter> jitter;              // a hold's
  std::vector<int64_t> intervals_us;         // between consecutive reports, release included
  // The same distances in mm, when the panel's size is known: the straightness and jitter of
  // the samples placed on the glass, the Linear test's deviation and tolerance along its axis
  // (Y for a horizontal stroke, X for a vertical one).
  std::optional<Straightness> straightness_mm;
  std::optional<Jitter> jitter_mm;
  std::optional<double> deviation_mm;
  std::optional<double> tolerance_mm;
};

inline constexpr int coverage_cells = 16;

struct Coverage {
  // Samples per cell; row 0 is the top of the coordinate range (Y from 0), column 0 its left.
  std::array<std::array<uint32_t, coverage_cells>, coverage_cells> grid{};
  int covered = 0;  // cells with a sample
  double fraction = 0;
};

struct Figures {
  std::vector<StrokeFigures> strokes;  // as session.strokes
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
  std::vector<int64_t> intervals_us;      // every stroke's, in order
  // fail when a judged stroke fails the Linear test, the session covered less than asked, or
  // its last search for the controller ended on the error screen; undecided (no verdict) when
  // no judged stroke was decided.
  Verdict verdict = Verdict::pass;
  std::string verdict_reason;  // why it fails or has none; empty for a pass
  int worst_stroke = 0;        // its index from 1; 0 when no stroke was decided or failed
};

// The thresholds the figures use.
inline constexpr int hold_min_samples = 10;
inline constexpr double hold_fraction = 0.02;
inline constexpr double gap_factor = 3.0;

struct Judging {
  std::optional<double> require_coverage;  // a fraction, 0 to 1
};

// mm per controller unit along X and Y, for a panel of that size over the controller's ranges.
struct MmScale {
  double x = 0;
  double y = 0;
};
std::optional<MmScale> mm_scale(const Session& session);

// A stroke's figures, from its own samples: what the session's figures are made of. With scale,
// in mm too.
StrokeFigures stroke_figures(const Stroke& stroke, int x_range, int y_range,
                             const std::optional<MmScale>& scale = std::nullopt);
Figures compute_figures(const Session& session, const Judging& judging = {});

}  // namespace report
