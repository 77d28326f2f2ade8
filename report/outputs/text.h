#pragma once
// The report as text on standard output: the session, a table of its strokes, and a last line
// PASS or FAIL with the worst stroke. (Sessions side by side: comparison.h.)

#include <cstdio>
#include <optional>
#include <string>

#include "report/figures/figures.h"
#include "report/figures/read_session.h"

namespace report {

// "stroke 3 (horizontal), deviation 13 > V 12"
// With in_mm, and the panel's size known, the deviation and tolerance in mm follow.
std::string worst_text(const Session& session, const Figures& figures, bool in_mm = true);
// "FAIL  worst: stroke 3 (horizontal), deviation 13 > V 12"
std::string verdict_line(const Session& session, const Figures& figures);
// "deviation 13 > V 12", "deviation 8 <= V 12", or why there is none.
std::string deviation_text(const StrokeRecord& stroke);
// "H 12, V 12 (from the capture); V 5 typed at 17.300 s"
std::string tolerance_text(const Session& session);
// "COM2, version 2.35, range 1024 x 1024"
std::string controller_text(const Session& session);
// "304 x 228 mm (from the capture)", or "not known" with what to give.
std::string panel_text(const Session& session);
// A distance in controller units and, when the panel's size is known, in mm: "13 (3.81 mm)".
std::string with_mm(const std::string& units, const std::optional<double>& mm);
// A number in mm as the text shows it: "3.81".
std::string mm_text(double mm);
// A criterion's limit, "<= 0.5 mm", and what was measured, "0.42 mm (stroke 3)" or why not;
// with its hold or the rate's window, "0.42 mm (stroke 3: a hold of 1001 samples, 10.01 s)".
std::string criterion_limit_text(const CriterionResult& c);
std::string criterion_measured_text(const CriterionResult& c);
// "pass", "FAIL", "not measured".
std::string criterion_verdict_text(const CriterionResult& c);
// A report rate as it is judged, to 0.01 Hz: "59.98 Hz".
std::string rate_text(double hz);
// The session's report rate: "the lowest over any 1 s of a stroke: 99.02 Hz moving (stroke 3),
// no hold of 10 s or more; 1 stroke left out (straddles a handshake or a Reset: 4)".
std::string session_rate_text(const Figures& figures);
// The line's faults, each counted apart: "0 reports cut, 0 resynchronisations, ...".
std::string faults_text(const Session& session, const Figures& figures);
// What counts as a jump: "over 3 mm and 4x the stroke's pace", or over 1 % of the larger range
// in units without the panel's size.
std::string jump_limit_text(const Session& session);

// False when the strokes could not be read back (a fault of the temporary file's disk).
bool print_report(std::FILE* out, const std::string& name, const Session& session,
                  const Figures& figures);

}  // namespace report
