#include "report/calibration.h"

#include <map>

#include "panel/numbers.h"

namespace report {

namespace {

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

}  // namespace

std::optional<CalibrationReport> calibration_report(std::span<const capture::Event> events,
                                                    panel::Ranges ranges) {
  std::optional<CalibrationReport> result;
  std::map<uint32_t, panel::Point> targets;
  std::map<uint32_t, panel::Point> points;  // a later point for the same target replaces it
  auto close = [&]() {
    if (!result) return;
    std::vector<panel::TakenPoint> taken;
    for (const auto& [k, raw] : points) {
      const auto target = targets.find(k);
      if (target == targets.end()) continue;
      taken.push_back({target->second, raw});
    }
    result->targets_shown = static_cast<int>(targets.size());
    result->figures = panel::calibrate(taken, ranges);
    result->run.ranges = ranges;
    const double limit = panel::default_limit_units(ranges);
    result->run.limit_units = limit;
    result->run.limit_mm.reset();
    result->run.pass = panel::passes(result->figures, limit);
  };
  std::optional<CalibrationReport> last;
  for (const auto& e : events) {
    if (e.port != capture::port_pc) continue;
    if (e.kind == capture::Kind::calibration) {
      if (result) close();
      if (result && !result->figures.targets.empty()) last = result;
      result.emplace();
      targets.clear();
      points.clear();
      const pc::GivenCalibration given = capture::calibration_of(e);
      result->run.grid = given.grid;
      result->run.margin_percent = given.margin_percent;
      if (given.has_panel)
        result->run.panel = panel::PanelSize{given.panel_width_mm, given.panel_height_mm};
    } else if (e.kind == capture::Kind::target && result) {
      double x = 0, y = 0;
      capture::target_of(e, x, y);
      targets[e.value] = panel::Point{x, y};
    } else if (e.kind == capture::Kind::point && result) {
      double x = 0, y = 0;
      if (two_numbers(e.text, x, y)) points[e.value] = panel::Point{x, y};
    }
  }
  if (result) close();
  if (result && !result->figures.targets.empty()) last = result;
  return last;
}

std::string calibration_text(const CalibrationReport& r) {
  const auto& f = r.figures;
  auto n = [](double v) { return panel::format_fixed(v, 2); };
  std::string out = "Calibration (touchcal): " + std::to_string(r.run.grid) + "x" +
                    std::to_string(r.run.grid) + " targets, " + std::to_string(f.targets.size()) +
                    " taken\n";
  int k = 1;
  for (const auto& t : f.targets) {
    out += "  target " + std::to_string(k++) + " at " + panel::format_number(t.point.target.x) +
           " " + panel::format_number(t.point.target.y) + ": error before " +
           n(panel::length(t.before)) + ", after " + n(panel::length(t.after)) +
           ", leave-one-out " + n(panel::length(t.leave_one_out)) + " units\n";
  }
  auto summary = [&](const char* what, const panel::Summary& s) {
    out += std::string("  ") + what + ": mean " + n(s.mean) + ", RMS " + n(s.rms) + ", largest " +
           n(s.largest) + ", p95 " + n(s.p95) + " units\n";
  };
  summary("before", f.before);
  summary("after", f.after);
  summary("leave-one-out", f.leave_one_out);
  if (f.fit.status == panel::FitStatus::fitted) {
    out += "  matrix:";
    for (const double v : f.fit.matrix.m) out += " " + panel::format_number(v);
    out += "\n";
  } else {
    out += "  the points cannot be fitted\n";
  }
  out +=
      "  limit " + n(r.run.limit_units.value_or(0)) + " units" +
      (r.default_limit ? " (touchcal's default: the capture does not hold the limit asked)" : "") +
      "\n  verdict: " + (r.run.pass ? "PASS" : "FAIL") + "\n";
  return out;
}

}  // namespace report
