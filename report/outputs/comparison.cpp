/*
 * Judges captures and sets them side by side as a text table, rows for the page, a one-line
 * verdict and JSON. make_side turns a session into a judged Side; the later functions only read a
 * vector of those, and a side's place in it decides its letter. The table of rows holds one cell
 * function per figure, and comparison_rows runs it over the sides, so the printed table and the
 * page show the same text. The verdict line has a fixed shape, verdict word, two spaces,
 * explanation, and the JSON writer cuts it at those two spaces. The JSON goes out in pieces
 * through a callback, and the first refused piece ends it.
 */
#include "report/outputs/comparison.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/stderr_line.h"
#include "report/outputs/format.h"
#include "report/outputs/json_report.h"
#include "report/outputs/text.h"

namespace report {

namespace {

const char* verdict_word(Verdict v) {
  return v == Verdict::fail ? "FAIL" : v == Verdict::undecided ? "NO VERDICT" : "PASS";
}

// What fails a failing side: its worst stroke, or what else failed it (the coverage, the
// controller lost).
std::string failure_text(const Side& side) {
  // Under criteria the verdict is theirs, whatever the Linear test found.
  return side.figures.failing > 0 && side.figures.criteria.empty()
             ? worst_text(side.session, side.figures)
             : side.figures.verdict_reason;
}

// "A", "A and C", "A, B and D".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  // The last name gets " and ", those between get ", ". For A, B, D: i = 1 adds ", B", then i = 2,
  // where i + 1 equals the size, adds " and D".
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// "hid: all 10 met", "hid: 7 of 10 not met", with those not measured ("1 not measured"), or
// "-" without criteria.
std::string criteria_cell(const Figures& f) {
  if (f.criteria.empty()) return "-";
  // count_if returns a signed count; the cast makes it match the %zu formats and the unsigned
  // subtraction below.
  const auto count = [&](CriterionVerdict v) {
    return static_cast<size_t>(
        std::count_if(f.criteria.begin(), f.criteria.end(),
                      [v](const CriterionResult& c) { return c.verdict == v; }));
  };
  const size_t failed = count(CriterionVerdict::fail);
  const size_t unmeasured = count(CriterionVerdict::not_measured);
  // Criteria not measured are left out of the total. With 10 criteria, 1 of them not measured and
  // 2 failed, the cell reads "2 of 9 not met, 1 not measured".
  const size_t judged = f.criteria.size() - unmeasured;
  std::string text =
      failed == 0 ? format("%s: all %zu met", f.criteria_name.c_str(), judged)
                  : format("%s: %zu of %zu not met", f.criteria_name.c_str(), failed, judged);
  if (unmeasured > 0) text += format(", %zu not measured", unmeasured);
  return text;
}

}  // namespace

Side make_side(std::string name, Session session, const Judging& judging) {
  // The session is moved into the side first, so from here on it must be read as side.session; the
  // parameter has been emptied.
  Side side{std::move(name), std::move(session), {}};
  side.figures = compute_figures(side.session, judging);
  // Only the reason of an undecided side is replaced. A side that failed without a controller
  // keeps the reason compute_figures gave it.
  if (!side.session.controller.found && side.figures.verdict == Verdict::undecided)
    side.figures.verdict_reason = "no controller answered the handshake in this capture";
  return side;
}

std::string side_letter(size_t index) {
  std::string letters;
  // Counts in base 26 without a zero digit, hence the n - 1, building the letters from the right.
  // Index 25 gives "Z". Index 26 starts at n = 27: 26 % 26 gives 'A', n becomes 1 and gives
  // another 'A', so "AA".
  for (size_t n = index + 1; n > 0; n = (n - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  return letters;
}

namespace {

// The bare "-" is also what comparison_rows looks for when it drops an optional row, so an empty
// field must give exactly that.
std::string or_dash_text(const std::string& text) {
  return text.empty() ? std::string("-") : pc::printable(text);
}

std::string controller_cell(const Session& s) {
  std::string controller = controller_text(s);
  // Completes the "none answered" wording into "none answered the handshake".
  if (!s.controller.found) controller += " the handshake";
  if (s.attempts.size() > 1) controller += format("; %zu connection attempts", s.attempts.size());
  return controller;
}

std::string recorded_cell(const Session& s) {
  std::string recorded = s.started.empty() ? std::string("not said") : s.started;
  if (!s.program.empty()) recorded += ", " + s.program;
  return pc::printable(recorded);
}

// "13 of V 12 units (stroke 3); 3.81 of 3.52 mm", "stroke 4: direction not decided at sample 5"
std::string worst_cell(const Figures& f) {
  // Past this line the worst stroke exists and can be dereferenced.
  if (!f.worst) return "-";
  const StrokeRecord& worst = *f.worst;
  const LinearResult& r = worst.linear;
  // Without a direction, or when the stroke failed at the decision itself, there is no deviation
  // to set against a tolerance, so the stroke's own description stands in.
  if (r.direction == Direction::none || r.failed_at_decision)
    return format("stroke %d: ", worst.index) + deviation_text(worst);
  // The letter names the axis of the tolerance, which lies across the stroke: a vertical stroke is
  // held to H, a horizontal one to V. Millimetres follow only when both the deviation and the
  // tolerance have them.
  return format("%d of %c %d units (stroke %d)", r.max_deviation,
                r.direction == Direction::vertical ? 'H' : 'V', r.tolerance, worst.index) +
         (worst.figures.deviation_mm && worst.figures.tolerance_mm
              ? format("; %.2f of %.2f mm", *worst.figures.deviation_mm,
                       *worst.figures.tolerance_mm)
              : std::string());
}

// "1.3 max, 0.4 rms units; 0.28 max, 0.09 rms mm (stroke 4: 11 samples, 0.11 s)"
std::string jitter_cell(const Figures& f) {
  if (!f.worst_jitter) return "-";
  // Units come first and millimetres only where they were worked out. The duration is kept in
  // microseconds, so 110000 prints as 0.11 s.
  return format("%.1f max, %.1f rms units", f.worst_jitter->max, f.worst_jitter->rms) +
         (f.worst_jitter_mm
              ? format("; %.2f max, %.2f rms mm", f.worst_jitter_mm->max, f.worst_jitter_mm->rms)
              : std::string()) +
         format(" (stroke %d: %u samples, %.2f s)", f.worst_jitter_stroke, f.worst_jitter_samples,
                static_cast<double>(f.worst_jitter_duration_us) / 1e6);
}

std::string calibration_cell(const Session& s) {
  if (!s.calibration) return "-";
  const CalibrationReport& c = *s.calibration;
  // An incomplete calibration shows "no verdict" whatever its pass flag says, since complete is
  // tested first.
  return format("%s, %zu targets, RMS after %.2f, leave-one-out %.2f units",
                !c.complete  ? "no verdict"
                : c.run.pass ? "PASS"
                             : "FAIL",
                c.figures.targets.size(), c.figures.after.rms, c.figures.leave_one_out.rms);
}

// One row of the comparison: its label, its cell for a side (the side and its letter), and
// whether it is left out when no side has anything to say in it ("-" in every cell).
struct Row {
  const char* label;
  bool optional;
  // A plain function pointer, which lets the table be constexpr; a cell's lambda therefore cannot
  // capture and must take what it needs from the side and its letter.
  std::string (*cell)(const Side& side, const std::string& letter);
};

// The order here is the order of the rows in the output. The page picks its fonts and the
// verdict's colour by the labels "side" and "verdict", so renaming either here changes how it is
// drawn. An optional row's cell must return exactly "-" when it has nothing to say.
constexpr Row rows[] = {
    {"side", false, [](const Side&, const std::string& letter) { return letter; }},
    {"capture", false,
     [](const Side& side, const std::string&) { return pc::printable(side.name); }},
    {"serial", true,
     [](const Side& side, const std::string&) {
       return or_dash_text(side.session.identity.serial);
     }},
    {"operator", true,
     [](const Side& side, const std::string&) {
       return or_dash_text(side.session.identity.operator_name);
     }},
    {"note", true,
     [](const Side& side, const std::string&) { return or_dash_text(side.session.identity.note); }},
    {"panel size", true,
     [](const Side& side, const std::string&) {
       const std::optional<panel::PanelSize>& size = side.session.panel_size;
       return size ? format("%g x %g mm", size->width_mm, size->height_mm) : std::string("-");
     }},
    {"recorded", false,
     [](const Side& side, const std::string&) { return recorded_cell(side.session); }},
    {"controller", false,
     [](const Side& side, const std::string&) { return controller_cell(side.session); }},
    {"tolerances", false,
     [](const Side& side, const std::string&) { return tolerance_text(side.session); }},
    {"verdict", false,
     [](const Side& side, const std::string&) {
       return std::string(verdict_word(side.figures.verdict));
     }},
    {"reason", false,
     [](const Side& side, const std::string&) {
       return side.figures.verdict_reason.empty() ? std::string("-") : side.figures.verdict_reason;
     }},
    {"strokes", false,
     [](const Side& side, const std::string&) {
       return format("%d (%d failing)", side.figures.stroke_count, side.figures.failing);
     }},
    {"judged", false,
     [](const Side& side, const std::string&) {
       const Figures& f = side.figures;
       return format("%d pass, %d fail, %d undecided, %d not judged", f.passing, f.failing,
                     f.undecided, f.not_judged);
     }},
    {"worst", false, [](const Side& side, const std::string&) { return worst_cell(side.figures); }},
    {"rate, moving", false,
     [](const Side& side, const std::string&) {
       const Measured& m = side.figures.measures.moving_rate_hz;
       // The stroke number is shown only together with a value.
       return m.value ? rate_text(*m.value) + format(" (stroke %d)", m.stroke) : std::string("-");
     }},
    {"rate, still", false,
     [](const Side& side, const std::string&) {
       const Measured& m = side.figures.measures.stationary_rate_hz;
       return m.value ? rate_text(*m.value) + format(" (stroke %d)", m.stroke) : std::string("-");
     }},
    {"jitter (hold)", false,
     [](const Side& side, const std::string&) { return jitter_cell(side.figures); }},
    {"coverage", false,
     [](const Side& side, const std::string&) {
       // The fraction runs from 0 to 1, so 0.875 prints as 87.5 %.
       return format("%.1f %%", 100 * side.figures.coverage.fraction);
     }},
    {"calibration", true,
     [](const Side& side, const std::string&) { return calibration_cell(side.session); }},
    {"criteria", true,
     [](const Side& side, const std::string&) { return criteria_cell(side.figures); }},
    {"wire", false,
     [](const Side& side, const std::string&) {
       const Wire& w = side.session.wire;
       // The casts make the counters match %llu whatever integer type they are stored in.
       return format("%llu bytes, %llu stray, %llu lost", static_cast<unsigned long long>(w.bytes),
                     static_cast<unsigned long long>(w.stray),
                     static_cast<unsigned long long>(w.lost));
     }},
    {"faults", false,
     [](const Side& side, const std::string&) {
       const Wire& w = side.session.wire;
       // The first three counts come from the wire; the jumps come from the judged figures.
       return format("%llu cut, %llu resynchronised, %llu outside the range, %llu jumps",
                     static_cast<unsigned long long>(w.cut_reports),
                     static_cast<unsigned long long>(w.resynchronised),
                     static_cast<unsigned long long>(w.out_of_range),
                     static_cast<unsigned long long>(side.figures.jumps));
     }},
};

}  // namespace

std::vector<ComparisonRow> comparison_rows(const std::vector<Side>& sides) {
  std::vector<ComparisonRow> out;
  for (const Row& row : rows) {
    ComparisonRow r{row.label, {}};
    // Cells are pushed in the order of the sides, so cell i belongs to side i. The table and the
    // page index them that way.
    for (size_t i = 0; i < sides.size(); ++i) r.cells.push_back(row.cell(sides[i], side_letter(i)));
    // The panel's identity and size, touchcal's calibration and the criteria, only when a side
    // has them.
    const bool said =
        std::any_of(r.cells.begin(), r.cells.end(), [](const std::string& c) { return c != "-"; });
    // With no sides at all nothing is said, so the optional rows go and the others stay without
    // cells.
    if (!row.optional || said) out.push_back(std::move(r));
  }
  return out;
}

Verdict comparison_verdict(const std::vector<Side>& sides) {
  Verdict verdict = Verdict::pass;
  for (const Side& side : sides) {
    // One failure settles it, even after an undecided side; an undecided side only lowers the
    // result and the loop goes on looking for a failure. No sides gives pass.
    if (side.figures.verdict == Verdict::fail) return Verdict::fail;
    if (side.figures.verdict != Verdict::pass) verdict = Verdict::undecided;
  }
  return verdict;
}

std::string comparison_verdict_line(const std::vector<Side>& sides) {
  // Both lists hold indices into sides, from which the letters and reasons are looked up. The word
  // chosen below must agree with comparison_verdict: a failure outranks a missing verdict.
  std::vector<size_t> failing;
  std::vector<size_t> none;
  for (size_t i = 0; i < sides.size(); ++i) {
    if (sides[i].figures.verdict == Verdict::fail) failing.push_back(i);
    if (sides[i].figures.verdict == Verdict::undecided) none.push_back(i);
  }
  if (failing.empty() && none.empty()) {
    return sides.size() == 2 ? std::string("PASS  both sessions pass")
                             : format("PASS  all %zu sessions pass", sides.size());
  }
  const bool fail = !failing.empty();
  const std::vector<size_t>& which = fail ? failing : none;
  std::vector<std::string> letters;
  for (size_t i : which) letters.push_back(side_letter(i));
  std::string line;
  if (!fail) {
    // One space here and one from the first turn of the loop make the two that end the verdict
    // word. A single space would not do, as "NO VERDICT" contains one itself.
    line = "NO VERDICT ";
    for (size_t k = 0; k < which.size(); ++k)
      line += (k == 0 ? " " : "; ") + letters[k] + ": " + sides[which[k]].figures.verdict_reason;
    return line;
  }
  if (which.size() == 1) {
    line = "FAIL  " + letters[0] + " fails: " + failure_text(sides[which[0]]);
  } else {
    // With A and C failing out of three sides the line begins "FAIL  A and C fail; A: "; with all
    // three it begins "FAIL  all fail; A: ".
    line = "FAIL  " +
           (which.size() == sides.size() && sides.size() == 2 ? std::string("both")
            : which.size() == sides.size()                    ? std::string("all")
                                                              : listed(letters)) +
           " fail";
    for (size_t k = 0; k < which.size(); ++k)
      line += "; " + letters[k] + ": " + failure_text(sides[which[k]]);
  }
  // Beside the failures, the sides that have no verdict.
  for (size_t i : none)
    line += "; " + side_letter(i) + " has no verdict: " + sides[i].figures.verdict_reason;
  return line;
}

void print_comparison(std::FILE* out, const std::vector<Side>& sides) {
  const std::vector<ComparisonRow> rows = comparison_rows(sides);
  size_t label_width = 0;
  for (const ComparisonRow& row : rows) label_width = std::max(label_width, row.label.size());
  // One width per side, the longest cell in its column, counted in bytes. As these are maxima, the
  // padding subtractions below cannot go under zero and at least two spaces separate the columns.
  std::vector<size_t> width(sides.size(), 0);
  for (const ComparisonRow& row : rows)
    for (size_t i = 0; i < row.cells.size(); ++i)
      width[i] = std::max(width[i], row.cells[i].size());
  for (const ComparisonRow& row : rows) {
    std::string line = row.label + std::string(label_width + 2 - row.label.size(), ' ');
    for (size_t i = 0; i < row.cells.size(); ++i) {
      line += row.cells[i];
      // The last column is not padded, so lines do not end in spaces.
      if (i + 1 < row.cells.size()) line += std::string(width[i] + 2 - row.cells[i].size(), ' ');
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
  std::fprintf(out, "%s\n", comparison_verdict_line(sides).c_str());
}

bool write_comparison_json(const std::vector<Side>& sides,
                           const std::function<bool(std::string_view)>& write) {
  using nlohmann::json;
  const Verdict verdict = comparison_verdict(sides);
  const std::string line = comparison_verdict_line(sides);
  // The line without its verdict word: what fails or has no verdict, and why.
  const size_t reason = line.find_first_not_of(' ', line.find("  "));
  // Compact output with UTF-8 left unescaped. Invalid bytes, which a file name may hold, become
  // the replacement character; by default dump would throw on them.
  const auto text = [](const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  // The outer object is put together by hand so that the reports inside it can be streamed. The
  // verdict reason is null on a pass; otherwise "FAIL  B fails: ..." gives "B fails: ...".
  std::string head =
      "{\n  \"format\": " + text(comparison_json_format) +
      ",\n  \"verdict\": " + text(verdict == Verdict::undecided ? "none" : name_of(verdict)) +
      ",\n  \"verdict_line\": " + text(line) + ",\n  \"verdict_reason\": " +
      text(verdict == Verdict::pass || reason == std::string::npos ? json(nullptr)
                                                                   : json(line.substr(reason))) +
      ",\n  \"sessions\": [";
  if (!write(head)) return false;
  // Each side's report as it writes it alone, a stroke at a time.
  for (size_t i = 0; i < sides.size(); ++i) {
    const Side& side = sides[i];
    // The comma goes before every side but the first, which keeps the array valid without knowing
    // which side is last.
    if (!write(std::string(i == 0 ? "" : ",") + "\n    {\"side\": " + text(side_letter(i)) +
               ", \"report\":\n"))
      return false;
    // The report is the value of the "report" key opened just above, and the brace written after
    // it closes the side's object.
    if (!write_json_report(side.name, side.session, side.figures, write)) return false;
    if (!write("    }")) return false;
  }
  return write("\n  ]\n}\n");
}

std::string comparison_json(const std::vector<Side>& sides) {
  std::string out;
  // This writer accepts every piece, and the whole document gathers in memory.
  write_comparison_json(sides, [&out](std::string_view piece) {
    out += piece;
    return true;
  });
  return out;
}

}  // namespace report
