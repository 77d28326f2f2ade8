// The table of targets and the summary that touchcal prints on standard output at the end.

#include <string>

#include "panel/matrix_file.h"
#include "panel/numbers.h"
#include "touchcal/touchcal.h"

namespace touchcal {

namespace {

std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string fixed(double value, int decimals = 2) {
  return panel::format_fixed(value, decimals);
}

}  // namespace

std::string result_table(const Result& r, const std::string& program) {
  const auto& f = r.figures;
  const auto& run = r.run;
  const bool mm = run.panel.has_value();
  std::string out = program + ": " + (r.port == pc::com2 ? "COM2" : "COM1") + ", version " +
                    std::to_string(r.version_major) + "." + std::to_string(r.version_minor) +
                    ", range " + std::to_string(run.ranges.x_range) + " x " +
                    std::to_string(run.ranges.y_range) + ", " + std::to_string(f.targets.size()) +
                    " targets (grid " + std::to_string(run.grid) + ", margin " +
                    panel::format_number(run.margin_percent, 2) + " %)\n";
  out += "errors in controller units";
  out += mm ? ", in mm on a " + panel::format_number(run.panel->width_mm, 2) + " x " +
                  panel::format_number(run.panel->height_mm, 2) + " mm panel after the slash\n"
            : "\n";
  const size_t w = mm ? 16 : 9;
  out += padded("#", 3) + padded("target x", 10) + padded("target y", 10) + padded("point x", 10) +
         padded("point y", 10) + padded("before", w) + padded("after", w) + padded("left out", w) +
         "\n";
  auto error = [&](panel::Point v) {
    std::string text = fixed(panel::length(v));
    if (mm) text += "/" + fixed(panel::distance_mm(v, run.ranges, *run.panel));
    return padded(text, w);
  };
  for (size_t i = 0; i < f.targets.size(); ++i) {
    const auto& t = f.targets[i];
    out += padded(std::to_string(i + 1), 3) + padded(fixed(t.point.target.x, 4), 10) +
           padded(fixed(t.point.target.y, 4), 10) + padded(fixed(t.point.raw.x, 1), 10) +
           padded(fixed(t.point.raw.y, 1), 10) + error(t.before) + error(t.after) +
           error(t.leave_one_out) + "\n";
  }
  auto summary_mm = [&](panel::Point panel::TargetFigures::*which) {
    std::vector<double> d;
    for (const auto& t : f.targets)
      d.push_back(panel::distance_mm(t.*which, run.ranges, *run.panel));
    return panel::summarise(d);
  };
  const panel::Summary none;
  const panel::Summary before_mm = mm ? summary_mm(&panel::TargetFigures::before) : none;
  const panel::Summary after_mm = mm ? summary_mm(&panel::TargetFigures::after) : none;
  const panel::Summary loo_mm = mm ? summary_mm(&panel::TargetFigures::leave_one_out) : none;
  auto row = [&](const char* name, double panel::Summary::*which) {
    auto cell = [&](const panel::Summary& units, const panel::Summary& in_mm) {
      std::string text = fixed(units.*which);
      if (mm) text += "/" + fixed(in_mm.*which);
      return padded(text, w);
    };
    return padded(name, 43) + cell(f.before, before_mm) + cell(f.after, after_mm) +
           cell(f.leave_one_out, loo_mm) + "\n";
  };
  out += row("mean", &panel::Summary::mean);
  out += row("RMS", &panel::Summary::rms);
  out += row("largest", &panel::Summary::largest);
  out += row("95th percentile", &panel::Summary::p95);
  if (f.fit.status == panel::FitStatus::fitted) {
    out += "matrix: " + panel::matrix_numbers(f.fit.matrix) + "\n";
  } else {
    out += "matrix: none: the points cannot be fitted, they all lie on one line\n";
  }
  out += "limit for every leave-one-out error: " +
         (run.limit_mm ? fixed(*run.limit_mm) + " mm"
                       : fixed(run.limit_units.value_or(0)) + " units") +
         "\n";
  for (const auto& file : r.files)
    out += file.what + ": " + file.path +
           (file.error.empty() ? "" : ": not written: " + file.error) + "\n";
  out += r.pass ? "PASS\n" : "FAIL\n";
  return out;
}

}  // namespace touchcal
