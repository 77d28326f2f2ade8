#pragma once
// Criteria of a certification suite (--criteria hid, or a file of the same form), judged on
// the panel in millimetres: each one listed with its limit, what was measured and whether it
// passes. They take the place of the bench's Linear test as the session's verdict.
//
// A criteria file holds one criterion a line, its name and its limit, with '#' comments and
// blank lines; a criterion left out is not judged. hid is:
//
//   jitter 0.5           the largest distance of a hold's sample from its mean, mm, of the
//                        holds of at least the hold length (--hold-seconds, 10 s)
//   linearity 1          the largest distance of a sample from its stroke's fitted line, mm,
//                        of the judged strokes' samples farther than 3.5 mm from every edge
//   linearity-edge 2     ... and of those within 3.5 mm of an edge
//   rate 60              the lowest report rate over any second of a stroke, Hz (at least),
//                        while moving (strokes that are no hold) and held still (holds of at
//                        least the hold length), each judged apart
//   edge-reach 0.5       how far the smallest and the largest X and Y seen stay from the
//                        smallest and largest coordinate the controller reports, mm, each of
//                        the four
//   jump 3               the longest jump: a step between two samples of one stroke that
//                        stands out from the stroke's pace (4 times its median step between
//                        distinct positions), mm
//   accuracy 1           the 95th percentile of touchcal's targets' leave-one-out errors, mm;
//                        not measured (neither pass nor fail) for a capture without touchcal's
//                        calibration
//
// Each criterion is a validator below: its name, its key, its limit, whether the measure must
// reach the limit or stay within it, and how it is measured, as the README defines it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/figures/figures.h"
#include "report/figures/read_session.h"

namespace report {

struct Criteria {
  std::string name;  // "hid", or the file's name as given
  std::optional<double> jitter_mm;
  std::optional<double> linearity_mm;
  std::optional<double> linearity_edge_mm;
  std::optional<double> min_rate_hz;
  std::optional<double> edge_reach_mm;
  std::optional<double> jump_mm;
  std::optional<double> accuracy_mm;
};

Criteria hid_criteria();

// The text of a criteria file; nullopt with error ("line 3: ...") when it is not one.
std::optional<Criteria> parse_criteria(std::string_view text, std::string& error);
// "hid", or a criteria file (a regular file only, of at most 64 KiB).
std::optional<Criteria> load_criteria(const std::string& name, std::string& error);

// The figures the criteria judge, over every stroke's record (the session's log) and touchcal's
// calibration; holds count for the stationary figures from hold_us on.
Measures measure(const Session& session, const Figures& figures, int64_t hold_us);

// Each criterion on the session's figures (the panel's size known).
std::vector<CriterionResult> judge_criteria(const Criteria& criteria, const Session& session,
                                            const Figures& figures);

// A criterion's measured value as the outputs give it and as it was judged, a rate to 0.01 Hz
// and a distance to 0.01 mm; a failing value never reads as its limit or as passing.
std::string measured_value_text(const CriterionResult& c);

}  // namespace report
