/*
 * Rebuilds touchcal's calibrations from capture events, picks one, judges it and words the result.
 * calibration_report() walks the events in order and gathers targets and points into a Told, then
 * hands the chosen one to judged(), which pairs points with targets, has panel::calibrate() work
 * out the errors and settles the limit. The report it returns carries the run's ranges, panel size
 * and limit, and the text functions read them from there. calibration_verdict_reason() also gives
 * calibration_text() the words after a verdict that is not a pass.
 */
#include "report/figures/calibration.h"

#include <cmath>
#include <map>

#include "panel/numbers.h"

namespace report {

namespace {

// Splits at the first space and parses both sides: "512 300.5" gives x 512 and y 300.5. x and y
// are written once both sides have parsed, so on false the caller's values are untouched.
bool two_numbers(const std::string& text, double& x, double& y) {
  const auto space = text.find(' ');
  if (space == std::string::npos) return false;
  const auto a = panel::parse_decimal(std::string_view(text).substr(0, space));
  const auto b = panel::parse_decimal(std::string_view(text).substr(space + 1));
  if (!a || !b) return false;
  x = *a;
  y = *b;
  return true;
}

// One calibration as the capture tells it.
struct Told {
  pc::GivenCalibration given;
  std::map<uint32_t, panel::Point> targets;
  std::map<uint32_t, panel::Point> points;  // a later point for the same target replaces it
};

// A target's leave-one-out error against the limit, as touchcal's verdict measures it.
bool beyond(const panel::TargetFigures& t, const panel::CalibrationRun& run) {
  // run.panel is dereferenced on the strength of judged(), which sets limit_mm only when the
  // panel's size is known. A limit in units compares the plain length instead.
  const double e = run.limit_mm ? panel::distance_mm(t.leave_one_out, run.ranges, *run.panel)
                                : panel::length(t.leave_one_out);
  // NaN is not greater than any limit, so without the explicit test a target with no leave-one-out
  // error would count as within it. An error equal to the limit is within it.
  return std::isnan(e) || e > (run.limit_mm ? *run.limit_mm : run.limit_units.value_or(0));
}

// The steps depend on each other in this order: the panel size first, as it decides whether a
// limit in mm can be used, then the limit, then the count of targets beyond it, and last the
// verdict, which needs that count.
CalibrationReport judged(const Told& told, panel::Ranges ranges,
                         const std::optional<panel::Length>& accuracy,
                         const std::optional<panel::PanelSize>& panel_size) {
  CalibrationReport r;
  std::vector<panel::TakenPoint> taken;
  // A point whose target was not seen is left out, as there is nothing to measure it against; it
  // then does not count towards completeness either.
  for (const auto& [k, raw] : told.points) {
    const auto target = told.targets.find(k);
    if (target == told.targets.end()) continue;
    taken.push_back({target->second, raw});
  }
  const pc::GivenCalibration& given = told.given;
  r.targets_shown = static_cast<int>(told.targets.size());
  r.figures = panel::calibrate(taken, ranges);
  r.complete = static_cast<int>(taken.size()) == given.grid * given.grid;
  r.run.grid = given.grid;
  r.run.margin_percent = given.margin_percent;
  r.run.ranges = ranges;
  if (given.has_panel) r.run.panel = panel::PanelSize{given.panel_width_mm, given.panel_height_mm};
  if (panel_size) r.run.panel = panel_size;

  std::optional<panel::Length> limit;
  // A limit in mm without a panel size is recorded as a problem and leaves limit empty, so the
  // choice falls through to the capture's limit and then to the default. With --accuracy 1mm, no
  // size and a capture limit of 8 units, the verdict is by the 8 units.
  if (accuracy && accuracy->millimetres && !r.run.panel) {
    r.limit_problem =
        "--accuracy " + panel::format_number(accuracy->value) +
        "mm: the capture does not hold the panel's size, so a limit in mm cannot be measured "
        "(--panel-size gives it)";
  } else if (accuracy) {
    limit = accuracy;
    r.limit_source = LimitSource::option;
  }
  if (!limit && given.has_limit && (!given.limit_in_mm || r.run.panel)) {
    limit = panel::Length{given.limit, given.limit_in_mm};
    r.limit_source = LimitSource::capture;
  }
  if (!limit) {
    limit = panel::Length{panel::default_limit_units(ranges), false};
    r.limit_source = LimitSource::assumed;
  }
  (limit->millimetres ? r.run.limit_mm : r.run.limit_units) = limit->value;

  const bool fitted = r.figures.fit.status == panel::FitStatus::fitted;
  for (const auto& t : r.figures.targets)
    if (!fitted || beyond(t, r.run)) ++r.beyond_limit;
  // An unfinished calibration has no verdict; nothing says it passed.
  r.run.pass = r.complete && fitted && !r.figures.targets.empty() && r.beyond_limit == 0;
  return r;
}

std::string figure(double v) {
  return std::isnan(v) ? "-" : panel::format_fixed(v, 2);
}

std::string limit_text(const panel::CalibrationRun& run) {
  return run.limit_mm ? figure(*run.limit_mm) + " mm"
                      : figure(run.limit_units.value_or(0)) + " units";
}

}  // namespace

const char* name_of(LimitSource source) {
  switch (source) {
    case LimitSource::capture:
      return "capture";
    case LimitSource::option:
      return "option";
    case LimitSource::assumed:
      return "assumed";
  }
  return "assumed";
}

std::optional<CalibrationReport> calibration_report(std::span<const capture::Event> events,
                                                    panel::Ranges ranges,
                                                    std::optional<panel::Length> accuracy,
                                                    std::optional<panel::PanelSize> panel_size) {
  // The last calibration that has a point; else the last one, with none.
  std::optional<Told> last, last_with_points, told;
  // Files the calibration in progress, if there is one. It runs at each new calibration event and
  // once more after the loop, without which the last calibration in the capture would be lost.
  auto close = [&] {
    if (!told) return;
    if (!told->points.empty()) last_with_points = told;
    last = told;
  };
  for (const auto& e : events) {
    if (e.port != capture::port_pc) continue;
    if (e.kind == capture::Kind::calibration) {
      close();
      // Starts with empty maps, so nothing carries over from the calibration before. Targets and
      // points that come before the first calibration event are ignored, because told is still
      // empty then.
      told.emplace();
      told->given = capture::calibration_of(e);
    } else if (e.kind == capture::Kind::target && told) {
      double x = 0, y = 0;
      capture::target_of(e, x, y);
      // With points 1 to 5 standing, target 4 shown again removes points 4 and 5 and keeps 1 to 3.
      told->targets[e.value] = panel::Point{x, y};
      // Target K is shown when K - 1 points stand: Backspace and R took the later ones away.
      told->points.erase(told->points.lower_bound(e.value), told->points.end());
    } else if (e.kind == capture::Kind::point && told) {
      double x = 0, y = 0;
      if (two_numbers(e.text, x, y)) told->points[e.value] = panel::Point{x, y};
    }
  }
  close();
  const std::optional<Told>& chosen = last_with_points ? last_with_points : last;
  if (!chosen) return std::nullopt;
  return judged(*chosen, ranges, accuracy, panel_size);
}

// The order of the tests matters: too few points comes before a failed fit, and a failed fit
// before the count of targets beyond the limit, since judged() counts all taken targets as beyond
// when there is no fit.
std::string calibration_verdict_reason(const CalibrationReport& r) {
  const int targets = r.run.grid * r.run.grid;
  const int taken = static_cast<int>(r.figures.targets.size());
  if (!r.complete)
    return "the calibration ended after " + std::to_string(taken) + " of " +
           std::to_string(targets) + " target" + (targets == 1 ? "" : "s");
  if (r.figures.fit.status != panel::FitStatus::fitted)
    return "the calibration's points cannot be fitted: they all lie on one line";
  if (r.beyond_limit == 0) return {};
  return std::to_string(r.beyond_limit) + " of " + std::to_string(taken) + " target" +
         (taken == 1 ? "" : "s") + (r.beyond_limit == 1 ? " has its" : " have their") +
         " leave-one-out error beyond the limit of " + limit_text(r.run);
}

namespace {

// An error in controller units and, with the panel's size, in mm after a slash, as touchcal's
// table has it.
std::string error_text(panel::Point v, const panel::CalibrationRun& run) {
  std::string text = figure(panel::length(v));
  if (run.panel) text += "/" + figure(panel::distance_mm(v, run.ranges, *run.panel));
  return text;
}

// "  target 1 at 100 100: error before 3.2, after 0.4, leave-one-out 0.6", one line each.
std::string targets_text(const CalibrationReport& r) {
  std::string out;
  int k = 1;
  for (const auto& t : r.figures.targets) {
    out += "  target " + std::to_string(k++) + " at " + panel::format_number(t.point.target.x) +
           " " + panel::format_number(t.point.target.y) + ": error before " +
           error_text(t.before, r.run) + ", after " + error_text(t.after, r.run) +
           ", leave-one-out " + error_text(t.leave_one_out, r.run) + "\n";
  }
  return out;
}

// "  before: mean 3.1, RMS 3.3, largest 4.0, p95 3.9", each also in mm with the panel's size.
std::string summary_text(const char* what, const panel::Summary& s,
                         panel::Point panel::TargetFigures::*which, const CalibrationReport& r) {
  const panel::CalibrationRun& run = r.run;
  panel::Summary in_mm{};
  if (run.panel) {
    std::vector<double> d;
    // The mm figures are summarised from each target's own distance: distance_mm() takes the error
    // as a point, with its X and Y parts, and not a mean or p95 already worked out in units.
    for (const auto& t : r.figures.targets)
      d.push_back(panel::distance_mm(t.*which, run.ranges, *run.panel));
    in_mm = panel::summarise(d);
  }
  auto cell = [&](double panel::Summary::*of) {
    return figure(s.*of) + (run.panel ? "/" + figure(in_mm.*of) : "");
  };
  return std::string("  ") + what + ": mean " + cell(&panel::Summary::mean) + ", RMS " +
         cell(&panel::Summary::rms) + ", largest " + cell(&panel::Summary::largest) + ", p95 " +
         cell(&panel::Summary::p95) + "\n";
}

}  // namespace

std::string calibration_text(const CalibrationReport& r) {
  const auto& f = r.figures;
  const auto& run = r.run;
  std::string out = "Calibration (touchcal): " + std::to_string(run.grid) + "x" +
                    std::to_string(run.grid) + " targets, " + std::to_string(f.targets.size()) +
                    " taken\n";
  out += "  errors in controller units";
  out += run.panel
             ? ", in mm on a " + panel::format_number(run.panel->width_mm, 2) + " x " +
                   panel::format_number(run.panel->height_mm, 2) + " mm panel after the slash\n"
             : "\n";
  out += targets_text(r);
  out += summary_text("before", f.before, &panel::TargetFigures::before, r);
  out += summary_text("after", f.after, &panel::TargetFigures::after, r);
  out += summary_text("leave-one-out", f.leave_one_out, &panel::TargetFigures::leave_one_out, r);
  if (f.fit.status == panel::FitStatus::fitted) {
    out += "  matrix:";
    for (const double v : f.fit.matrix.m) out += " " + panel::format_number(v);
    out += "\n";
  } else {
    out += "  matrix: none: the points cannot be fitted\n";
  }
  const char* source = r.limit_source == LimitSource::capture ? " (touchcal's, from the capture)"
                       : r.limit_source == LimitSource::option
                           ? " (--accuracy)"
                           : " (assumed: touchcal's default; the capture does "
                             "not hold the limit touchcal judged by)";
  out += "  limit for every leave-one-out error: " + limit_text(run) + source + "\n";
  const std::string why = calibration_verdict_reason(r);
  // An incomplete calibration is tested first: its run.pass is false too, and it would otherwise
  // read as FAIL rather than none.
  out += std::string("  verdict: ") +
         (!r.complete  ? "none, " + why
          : r.run.pass ? "PASS"
                       : "FAIL, " + why) +
         "\n";
  return out;
}

}  // namespace report
