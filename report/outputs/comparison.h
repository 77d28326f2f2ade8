#pragma once
// Two or more sessions side by side: each capture a side, named A, B, C ... in the order
// given, with its own verdict, tolerances, date and figures. A capture in which no controller
// answered is a side like the others (its controller "none answered", its verdict from what
// it holds), so that one bench without a panel does not hide the others. The same rows make
// the table on standard output and the page; the JSON holds each side's whole report.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/figures/figures.h"
#include "report/figures/read_session.h"

namespace report {

inline constexpr const char* comparison_json_format = "touchreport comparison 2";

struct Side {
  std::string name;  // the capture's file, as given
  Session session;
  Figures figures;
};

// A side from its capture's session, judged. Without a controller it has no verdict, and says
// so.
Side make_side(std::string name, Session session, const Judging& judging);

// "A" to "Z", then "AA", "AB", ...
std::string side_letter(size_t index);

// One figure of every side, as text.
struct ComparisonRow {
  std::string label;
  std::vector<std::string> cells;  // one a side
};
std::vector<ComparisonRow> comparison_rows(const std::vector<Side>& sides);

// pass when every side passes; fail when one fails; else undecided (a side without a verdict).
Verdict comparison_verdict(const std::vector<Side>& sides);
// "PASS  both sessions pass", "FAIL  B fails: stroke 2 (horizontal), deviation 13 > V 12",
// "NO VERDICT  A: no stroke was drawn in Linear mode".
std::string comparison_verdict_line(const std::vector<Side>& sides);

void print_comparison(std::FILE* out, const std::vector<Side>& sides);
// The JSON handed to `write` a piece at a time, each side's report as it writes it alone;
// false when a piece was not written or a side's strokes could not be read back.
bool write_comparison_json(const std::vector<Side>& sides,
                           const std::function<bool(std::string_view)>& write);
std::string comparison_json(const std::vector<Side>& sides);

}  // namespace report
