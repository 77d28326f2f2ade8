/*
 * Words a session's results as short texts and, in print_report, lays them out as a plain table on
 * a stream. Verdicts and measurements are taken from the session and its figures; what is chosen
 * here is wording, units and rounding. Longer texts are built from shorter ones: verdict_line
 * calls worst_text, which calls deviation_text. print_report writes the facts of the session, then
 * a row for each stroke the log hands over, then the totals and the verdict line.
 */
#include "report/outputs/text.h"

#include <algorithm>
#include <utility>

#include "platform/stderr_line.h"
#include "report/figures/criteria.h"
#include "report/outputs/format.h"

namespace report {

namespace {

// The letter names the tolerance, not the stroke's direction: a vertical stroke is held against H.
// A stroke with no direction would get V, but deviation_text returns before asking.
char axis_letter(Direction direction) {
  return direction == Direction::vertical ? 'H' : 'V';
}

// "1 hold", "2 holds", "0 holds".
std::string counted(unsigned long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// "13 > V 12", "8 <= V 12", or why there is no deviation.
std::string deviation_text(const StrokeRecord& s) {
  const LinearResult& r = s.linear;
  // A stroke that failed at the decision fails for that, whatever its deviation later.
  if (r.verdict == Verdict::fail && r.failed_at_decision)
    return format("direction not decided at sample %d", r.first_failing_sample);
  if (r.direction == Direction::none) return "too short to decide";
  // Equal is within the tolerance: 12 against 12 reads "<=", 13 against 12 reads ">".
  return format("deviation %d %s %c %d", r.max_deviation,
                r.max_deviation > r.tolerance ? ">" : "<=", axis_letter(r.direction), r.tolerance);
}

std::string tolerance_text(const Session& s) {
  // Typed changes follow the two tolerances in the order the session holds them, with microseconds
  // turned into seconds: a V of 15 at 3200000 adds "; V 15 typed at 3.200 s".
  std::string typed;
  for (const Session::ToleranceChange& c : s.tolerance_changes)
    typed +=
        format("; %c %d typed at %.3f s", c.axis, c.value, static_cast<double>(c.time_us) / 1e6);
  return format("H %d, V %d (%s)", s.h_tolerance, s.v_tolerance,
                s.tolerance_source == ToleranceSource::capture  ? "from the capture"
                : s.tolerance_source == ToleranceSource::option ? "from --tolerances"
                : s.tolerance_source == ToleranceSource::ts_def
                    ? "from --ts-def"
                    : "assumed: the capture does not hold them") +
         typed;
}

// The one place that rounds a measured distance in mm, so the same value reads alike in the table
// and in the verdict line: 1.267 gives "1.27".
std::string mm_text(double mm) {
  return format("%.2f", mm);
}

// Without a value in mm the text in units is returned unchanged, so callers need no test of their
// own.
std::string with_mm(const std::string& units, const std::optional<double>& mm) {
  return mm ? units + " (" + mm_text(*mm) + " mm)" : units;
}

std::string panel_text(const Session& s) {
  if (!s.panel_size) return "size not known: distances in controller units only (--panel-size WxH)";
  std::string text = format("%g x %g mm (%s)", s.panel_size->width_mm, s.panel_size->height_mm,
                            s.panel_source == PanelSource::option        ? "from --panel-size"
                            : s.panel_source == PanelSource::calibration ? "from the calibration"
                                                                         : "from the capture");
  // The scale is optional even when the size is known, so the size can stand alone.
  if (const std::optional<MmScale> scale = mm_scale(s))
    text += format("; %.4f x %.4f mm per unit", scale->x, scale->y);
  return text;
}

std::string jump_limit_text(const Session& s) {
  const std::string pace = format(" and %gx the stroke's pace", jump_pace_factor);
  if (mm_scale(s)) return format("over %g mm", jump_mm) + pace;
  // Without a scale in mm the limit is a share of the larger of the two ranges. If neither is
  // positive 4096 is used, as in MapArea::fit, so the text does not claim a limit of 0 units.
  const int range = std::max(s.controller.x_range, s.controller.y_range);
  return format("over %g units", jump_fraction * (range > 0 ? range : 4096)) + pace;
}

// The jumps come from the figures, the other counts from the wire. The jump limit is spelled out
// beside its count because it depends on whether the session has a scale in mm.
std::string faults_text(const Session& s, const Figures& f) {
  const Wire& w = s.wire;
  return counted(w.cut_reports, "report cut", "reports cut") + ", " +
         counted(w.resynchronised, "resynchronisation", "resynchronisations") + ", " +
         counted(w.out_of_range, "report outside the range", "reports outside the range") + ", " +
         counted(f.jumps, "jump", "jumps") + " (steps " + jump_limit_text(s) + "), " +
         counted(w.lost, "event lost by the recording", "events lost by the recording");
}

std::string controller_text(const Session& session) {
  const Controller& c = session.controller;
  // When nothing was found the port and range are not looked at. Port 0 is worded COM1 and any
  // other COM2.
  if (!c.found) return "none answered";
  std::string text = c.port == 0 ? "COM1" : "COM2";
  if (c.has_version) text += format(", version %d.%d", c.version_major, c.version_minor);
  return text + format(", range %d x %d", c.x_range, c.y_range);
}

// "stroke 3 (horizontal), deviation 13 > V 12"
std::string worst_text(const Session&, const Figures& figures, bool in_mm) {
  const StrokeRecord* worst = figures.worst ? &*figures.worst : nullptr;
  if (worst == nullptr) return "no stroke was decided";
  std::string text = format("stroke %d", worst->index);
  // The direction is left out for a stroke that failed at the decision, because the text that
  // follows then says the direction was not decided.
  if (worst->linear.direction != Direction::none && !worst->linear.failed_at_decision)
    text += format(" (%s)", name_of(worst->linear.direction));
  text += ", " + deviation_text(*worst);
  // The deviation against its tolerance on the glass too.
  const StrokeFigures& f = worst->figures;
  // That same stroke has no deviation in its text, so a pair in mm would have nothing to stand
  // beside. Both values must be there, as one without the other says nothing.
  if (in_mm && !worst->linear.failed_at_decision && f.deviation_mm && f.tolerance_mm)
    text += " (" + mm_text(*f.deviation_mm) + " mm against " + mm_text(*f.tolerance_mm) + " mm)";
  return text;
}

std::string criterion_limit_text(const CriterionResult& c) {
  return format("%s %g %s", c.at_least ? ">=" : "<=", c.limit, c.unit.c_str());
}

std::string rate_text(double hz) {
  return format("%.2f Hz", rate_as_given(hz));
}

std::string criterion_measured_text(const CriterionResult& c) {
  // The reason takes the place of the value; the rest of the function relies on a value being
  // there.
  if (!c.measured) return "not measured: " + c.why_not_measured;
  std::string text = measured_value_text(c) + " " + c.unit;
  // Stroke numbers above 0 name the stroke behind the value. Only a value that also carries a
  // hold's duration gets the samples and seconds of that hold, so this case must be tested before
  // the plain stroke.
  if (c.stroke > 0 && c.hold_duration_us > 0) {
    text += format(" (stroke %d: a hold of %u samples, %.2f s)", c.stroke, c.hold_samples,
                   static_cast<double>(c.hold_duration_us) / 1e6);
  } else if (c.stroke > 0) {
    text += format(" (stroke %d)", c.stroke);
  } else if (c.key == "jump") {
    // Reached when no stroke is named. For a jump that is a finding in itself and is put into
    // words; the other criteria show the bare value.
    text += " (no step stands out from its stroke's pace)";
  }
  return text;
}

std::string criterion_verdict_text(const CriterionResult& c) {
  // Any verdict that is neither pass nor fail reads as not measured.
  return c.verdict == CriterionVerdict::pass   ? "pass"
         : c.verdict == CriterionVerdict::fail ? "FAIL"
                                               : "not measured";
}

std::string session_rate_text(const Figures& f) {
  const Measures& m = f.measures;
  // Used both when a hold was found and when none was, so the reader learns how long a hold has to
  // be in either case: 2000000 gives "2 s".
  const std::string hold = format("%g s", static_cast<double>(m.hold_us) / 1e6);
  std::string text =
      format("the lowest over any %g s of a stroke: ", static_cast<double>(rate_window_us) / 1e6);
  // Moving and stationary rates are worded apart, each with the stroke it came from. A missing
  // value means that no stroke qualified, which is said instead of printing 0 Hz.
  text += m.moving_rate_hz.value ? rate_text(*m.moving_rate_hz.value) +
                                       format(" moving (stroke %d)", m.moving_rate_hz.stroke)
                                 : std::string("no stroke that moved");
  text += ", ";
  text += m.stationary_rate_hz.value ? rate_text(*m.stationary_rate_hz.value) +
                                           format(" held still (stroke %d, a hold of %s or more)",
                                                  m.stationary_rate_hz.stroke, hold.c_str())
                                     : "no hold of " + hold + " or more";
  if (m.rate_left_out > 0)
    text += format(
        "; %s left out (straddles a handshake or a Reset)",
        counted(static_cast<unsigned long long>(m.rate_left_out), "stroke", "strokes").c_str());
  return text;
}

std::string verdict_line(const Session& session, const Figures& figures) {
  // The cases go from the most general to the most detailed and each returns: no verdict, then a
  // suite's criteria, then the strokes. The order matters, since an undecided session may also
  // have criteria.
  if (figures.verdict == Verdict::undecided) return "NO VERDICT  " + figures.verdict_reason;
  // By a suite's criteria: what fails of them (and of the rest), or that they are met.
  if (!figures.criteria_name.empty()) {
    if (figures.verdict == Verdict::fail) return "FAIL  " + figures.verdict_reason;
    std::string unmeasured;
    // Criteria that were not measured do not turn the line away from PASS, but they are named
    // after it, so that "met" is not read as covering them.
    for (const CriterionResult& c : figures.criteria)
      if (c.verdict == CriterionVerdict::not_measured)
        unmeasured += (unmeasured.empty() ? "" : ", ") + c.name;
    return "PASS  criteria " + figures.criteria_name + " met" +
           (unmeasured.empty() ? std::string() : "; not measured: " + unmeasured);
  }
  const char* word = figures.verdict == Verdict::fail ? "FAIL" : "PASS";
  // A failure that no stroke explains (the coverage, the controller lost) is said first.
  std::string line = word;
  const bool said_first = figures.verdict == Verdict::fail && figures.failing == 0;
  if (said_first) line += "  " + figures.verdict_reason;
  // No worst stroke leaves the word alone, or the word and the reason if that was said first.
  // Going on would add "no stroke was decided" after a separator.
  if (figures.worst_stroke == 0) return line;
  line += (said_first ? "; worst: " : "  worst: ") + worst_text(session, figures);
  // Beside a failing stroke, what else fails.
  if (figures.failing > 0) {
    // The part of the reason before the first "; " is dropped, since the worst stroke has just
    // been described: a reason "A; B" adds "; B". This ties the line to the way the reason is put
    // together, with the strokes first and "; " between the parts.
    const size_t more = figures.verdict_reason.find("; ");
    if (more != std::string::npos) line += figures.verdict_reason.substr(more);
  }
  return line;
}

std::string attempt_text(const ConnectionAttempt& a) {
  std::string text = format("%.3f s: ", static_cast<double>(a.start_us) / 1e6);
  switch (a.outcome) {
    case ConnectionAttempt::Outcome::found:
      text += a.port == 0 ? "COM1" : "COM2";
      text += a.version_answered ? format(", version %d.%d", a.version_major, a.version_minor)
                                 : std::string(", no version (Ver 0.0 shown)");
      text += format(", range %d x %d, test from %.3f s", a.x_range, a.y_range,
                     static_cast<double>(a.found_us) / 1e6);
      // For a controller that was found, end_us is the time of its Reset and is read only if there
      // was one. For the error screen below the same field is the time the screen appeared.
      if (a.reset) text += format(", Reset at %.3f s", static_cast<double>(a.end_us) / 1e6);
      return text;
    case ConnectionAttempt::Outcome::error_screen:
      return text + format("no controller on COM1 or COM2: \"Controller Error !\" at %.3f s",
                           static_cast<double>(a.end_us) / 1e6);
    // Takes any other outcome: the search had neither found a controller nor given up.
    default:
      return text + "the program ended during the search";
  }
}

namespace {

// What the session was: the capture, the program, the panel, the controller and its searches,
// the tolerances, the coverage, the wire and its faults, a suite's criteria.
void print_session(std::FILE* out, const std::string& name, const Session& session,
                   const Figures& figures) {
  // The file's name and the capture's own words are written with their control characters as
  // escapes: a capture is anyone's text, and this table goes to a terminal.
  std::fprintf(out, "capture     %s (format %d)\n", pc::printable(name).c_str(),
               session.format_version);
  if (!session.capture_sha256.empty())
    std::fprintf(out, "sha256      %s\n", session.capture_sha256.c_str());
  // A recording line needs a program or a start time; the video alone does not bring it out.
  if (!session.program.empty() || !session.started.empty()) {
    // Separators depend on their neighbours, so an absent part leaves no stray comma: a program
    // and a video without a start time read "program, video".
    std::fprintf(out, "recorded    %s%s%s%s%s\n", pc::printable(session.program).c_str(),
                 session.program.empty() || session.started.empty() ? "" : ", started ",
                 pc::printable(session.started).c_str(), session.video.empty() ? "" : ", ",
                 pc::printable(session.video).c_str());
  }
  // The panel under test, when something was said of it.
  if (session.panel_size) std::fprintf(out, "panel       %s\n", panel_text(session).c_str());
  // The pairs point at the session's own strings instead of copying them. Labels are padded to 11
  // characters and a space, which lines them up with the 12-character labels written out in the
  // other lines.
  for (const auto& [label, text] : {std::pair{"serial", &session.identity.serial},
                                    std::pair{"operator", &session.identity.operator_name},
                                    std::pair{"note", &session.identity.note}}) {
    if (!text->empty()) std::fprintf(out, "%-11s %s\n", label, pc::printable(*text).c_str());
  }
  std::fprintf(out, "controller  %s\n", controller_text(session).c_str());
  // Every search for the controller, when there was more than the one that found it.
  if (session.attempts.size() > 1 ||
      (session.attempts.size() == 1 &&
       session.attempts[0].outcome != ConnectionAttempt::Outcome::found)) {
    for (const ConnectionAttempt& a : session.attempts)
      std::fprintf(out, "connection  %d at %s\n", a.index, attempt_text(a).c_str());
  }
  std::fprintf(out, "tolerances  %s\n", tolerance_text(session).c_str());
  // The grid has coverage_cells cells on each side, hence the square. The fraction is a share of
  // 1, so 0.25 prints as 25.0 %.
  std::fprintf(out, "coverage    %d of %d cells (%.1f %%)\n", figures.coverage.covered,
               coverage_cells * coverage_cells, 100 * figures.coverage.fraction);
  const Wire& w = session.wire;
  // The casts give %llu exactly the type it expects, whatever integer type the counters have.
  std::fprintf(out, "wire        %s, %s, %llu relative, %s, %llu stray, %llu lost\n",
               counted(w.bytes, "byte", "bytes").c_str(),
               counted(w.reports, "report", "reports").c_str(),
               static_cast<unsigned long long>(w.relative),
               counted(w.clear_commands, "clear command", "clear commands").c_str(),
               static_cast<unsigned long long>(w.stray), static_cast<unsigned long long>(w.lost));
  std::fprintf(out, "faults      %s\n", faults_text(session, figures).c_str());
  std::fprintf(out, "rate        %s\n", session_rate_text(figures).c_str());
  // A suite's criteria: each with its limit, what was measured, and its verdict.
  if (!figures.criteria_name.empty()) {
    std::fprintf(out,
                 "criteria    %s, in mm on the panel (they give the verdict; the Linear test's "
                 "figures stay)\n",
                 pc::printable(figures.criteria_name).c_str());
    for (const CriterionResult& c : figures.criteria) {
      // The widths are minimums: a longer name or measurement pushes the rest of its row to the
      // right and is not cut.
      std::fprintf(out, "  %-38s %-10s %-36s %s\n", c.name.c_str(), criterion_limit_text(c).c_str(),
                   criterion_measured_text(c).c_str(), criterion_verdict_text(c).c_str());
    }
  }
}

// The strokes table's head. With the panel's size (mm), each distance has a column in mm
// beside its own.
void print_strokes_head(std::FILE* out, bool mm) {
  // Each width here has its twin in print_stroke, and the three mm columns stand at the same
  // places in both, so a change to one needs the same change in the other.
  std::fprintf(out, "%5s %4s %10s %8s %7s %-7s %-4s %9s", "#", "conn", "start s", "ms", "samples",
               "mode", "dir", "dev/tol");
  if (mm) std::fprintf(out, " %11s", "dev/tol mm");
  std::fprintf(out, " %-10s %13s", "linear", "straight max");
  if (mm) std::fprintf(out, " %7s", "mm");
  std::fprintf(out, " %9s %4s %11s", "rate Hz", "gaps", "hold jitter");
  if (mm) std::fprintf(out, " %7s", "mm");
  std::fprintf(out, "\n");
}

// A stroke's row of the table.
void print_stroke(std::FILE* out, const StrokeRecord& s, bool mm) {
  const StrokeFigures& f = s.figures;
  const LinearResult& r = s.linear;
  const std::string dir = r.direction == Direction::horizontal ? "h"
                          : r.direction == Direction::vertical ? "v"
                                                               : "-";
  // A stroke without a direction was not compared with a tolerance, so a dash stands where 0/0
  // would look like a result.
  const std::string dev = r.direction == Direction::none
                              ? std::string("-")
                              : format("%d/%d", r.max_deviation, r.tolerance);
  std::string verdict = name_of(r.verdict);
  // A failing stroke shows the sample at which it first failed in place of the plain name, for
  // example FAIL@17.
  if (r.verdict == Verdict::fail) verdict = format("FAIL@%d", r.first_failing_sample);
  const std::string straight =
      f.straightness ? format("%.1f", f.straightness->max) : std::string("-");
  // The lowest over any second of it; in brackets when its reports are left out of the
  // session's rate.
  std::string rate = f.window_rate_hz ? format("%.2f", *f.window_rate_hz) : std::string("-");
  if (f.window_rate_hz && f.rate_left_out != RateLeftOut::none) rate = "(" + rate + ")";
  const std::string jitter = f.jitter ? format("%.1f", f.jitter->max) : std::string("-");
  // The asterisk refers to the note that print_totals writes under the table.
  const std::string mode = std::string(name_of(s.mode)) + (s.mode_changed ? "*" : "");
  // Times are kept in microseconds; the start is shown in seconds and the length in milliseconds.
  // From 1500000 to 1750000 gives 1.500 and 250.
  std::fprintf(out, "%5d %4d %10.3f %8.0f %7u %-7s %-4s %9s", s.index, s.connection,
               static_cast<double>(s.start_us) / 1e6,
               static_cast<double>(s.end_us - s.start_us) / 1e3, s.samples, mode.c_str(),
               dir.c_str(), dev.c_str());
  // Whether the column exists is settled for the whole table, not for each stroke. A stroke
  // without these values gets a dash, so later columns stay under their heads.
  if (mm) {
    const std::string dev_mm = f.deviation_mm && f.tolerance_mm
                                   ? mm_text(*f.deviation_mm) + "/" + mm_text(*f.tolerance_mm)
                                   : std::string("-");
    std::fprintf(out, " %11s", dev_mm.c_str());
  }
  std::fprintf(out, " %-10s %13s", verdict.c_str(), straight.c_str());
  if (mm)
    std::fprintf(out, " %7s", f.straightness_mm ? mm_text(f.straightness_mm->max).c_str() : "-");
  std::fprintf(out, " %9s %4d %11s", rate.c_str(), f.gaps, jitter.c_str());
  if (mm) std::fprintf(out, " %7s", f.jitter_mm ? mm_text(f.jitter_mm->max).c_str() : "-");
  std::fprintf(out, "\n");
}

// The strokes counted by their verdict, and the verdict line.
void print_totals(std::FILE* out, const Session& session, const Figures& figures) {
  // These notes explain the marks in the rows above and appear only when the figures say that such
  // a stroke exists.
  if (figures.mode_changed)
    std::fprintf(out, "* the mode changed during the touch: judged as the screen judged it\n");
  if (figures.measures.rate_left_out > 0)
    std::fprintf(out,
                 "(rate): left out of the session's rate: the stroke straddles a handshake or a "
                 "Reset\n");
  std::fprintf(
      out, "\n%s: %d pass, %d fail, %d undecided",
      counted(static_cast<unsigned long long>(figures.stroke_count), "stroke", "strokes").c_str(),
      figures.passing, figures.failing, figures.undecided);
  // Continues the line begun above, which has no line break yet; the count of holds below ends it.
  if (figures.not_judged > 0)
    std::fprintf(out, ", %d not judged (not drawn in Linear mode)", figures.not_judged);
  std::fprintf(out, "; %s\n",
               counted(static_cast<unsigned long long>(figures.holds), "hold", "holds").c_str());
  std::fprintf(out, "%s\n", verdict_line(session, figures).c_str());
}

}  // namespace

bool print_report(std::FILE* out, const std::string& name, const Session& session,
                  const Figures& figures) {
  print_session(out, name, session, figures);
  std::fprintf(out, "\n");
  if (session.calibration)
    std::fprintf(out, "%s\n", calibration_text(*session.calibration).c_str());
  // Decided once and passed to the head and to each row, which keeps their columns the same.
  const bool mm = mm_scale(session).has_value();
  print_strokes_head(out, mm);
  // A session without a log has no rows and counts as read. Otherwise the log hands over one
  // stroke at a time and each is printed at once, so the table needs no list of strokes in memory.
  const bool read = !figures.log ||
                    figures.log->for_each([&](const StrokeRecord& s) { print_stroke(out, s, mm); });
  // The totals come from the figures, not from the rows just printed, so they are written even if
  // the log reported a failure. Only the return value tells the caller of it.
  print_totals(out, session, figures);
  return read;
}

}  // namespace report
