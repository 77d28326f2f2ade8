#include "touchcal/screens.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "panel/numbers.h"
#include "touchcal/targets.h"

namespace touchcal {

void draw_circle(pc::VideoAdapter& video, int cx, int cy, int radius, uint8_t colour) {
  // The midpoint circle: one octant computed, eight plotted.
  int x = radius, y = 0, err = 1 - radius;
  while (x >= y) {
    const int px[8] = {x, y, -y, -x, -x, -y, y, x};
    const int py[8] = {y, x, x, y, -y, -x, -x, -y};
    for (int k = 0; k < 8; ++k) video.plot(cx + px[k], cy + py[k], colour);
    ++y;
    if (err < 0) {
      err += 2 * y + 1;
    } else {
      --x;
      err += 2 * (y - x) + 1;
    }
  }
}

void put_text(pc::VideoAdapter& video, int row, int column, std::string_view text, uint8_t colour) {
  for (size_t i = 0; i < text.size(); ++i)
    video.paint_cell(row, column + static_cast<int>(i), static_cast<uint8_t>(text[i]), colour);
}

void centred_text(pc::VideoAdapter& video, int row, std::string_view text, uint8_t colour) {
  const int columns = video.text_columns();
  if (static_cast<int>(text.size()) > columns) text = text.substr(0, columns);
  put_text(video, row, 1 + (columns - static_cast<int>(text.size())) / 2, text, colour);
}

namespace {

void blank_row(pc::VideoAdapter& video, int row) {
  put_text(video, row, 1, std::string(video.text_columns(), ' '), black);
}

std::string port_text(const Touchcal& t) {
  return t.identity.port == pc::com2 ? "COM 2" : "COM 1";
}

// The top two rows while the targets are shown: what was found, and the keys.
void show_heading(Touchcal& t) {
  pc::VideoAdapter& v = t.pc.video;
  const std::string found =
      "touchcal   " + port_text(t) + "   Ver " + std::to_string(t.identity.version_major) + "." +
      std::to_string(t.identity.version_minor) + "   X=" + std::to_string(t.ranges.x_range) +
      " Y=" + std::to_string(t.ranges.y_range);
  centred_text(v, 1, found, grey);
  centred_text(v, 2, "Backspace: take the last point again   R: start again   Esc: end", dark_grey);
}

// A target: a crosshair in a circle.
void draw_target(pc::VideoAdapter& video, int x, int y) {
  constexpr int arm = 16, radius = 10;
  draw_circle(video, x, y, radius, yellow);
  video.line(x - arm, y, x + arm, y, white);
  video.line(x, y - arm, x, y + arm, white);
}

std::string figure(double value) {
  return panel::format_fixed(value, 2);
}

}  // namespace

std::string_view prompt_text(Prompt prompt) {
  switch (prompt) {
    case Prompt::touch:
      return "Touch and hold the centre of the target";
    case Prompt::hold_still:
      return "Hold still";
    case Prompt::too_far:
      return "Too far from the target: touch it again";
  }
  return "";
}

int counter_row(const Touchcal& t, double target_y) {
  const int rows = t.pc.video.text_rows();
  return target_y >= 0.5 ? rows / 4 : (rows * 3) / 4;
}

void show_looking(Touchcal& t) {
  t.pc.video.clear();
  centred_text(t.pc.video, t.pc.video.text_rows() / 2,
               "Looking for the touch controller on COM1 and COM2", grey);
}

void show_no_controller(Touchcal& t) {
  pc::VideoAdapter& v = t.pc.video;
  v.clear();
  centred_text(v, v.text_rows() / 2, "Controller Error !", light_red);
  centred_text(v, v.text_rows() / 2 + 2, "R: look again   Esc: end", grey);
}

void show_target(Touchcal& t) {
  pc::VideoAdapter& v = t.pc.video;
  v.clear();
  show_heading(t);
  const size_t index = t.taken.size();
  if (index >= t.targets.size()) return;
  const panel::Point target = t.targets[index];
  draw_target(v, pixel_of(target.x, t.width), pixel_of(target.y, t.height));
  const std::string counter = std::to_string(index + 1) + " / " + std::to_string(t.targets.size());
  centred_text(v, counter_row(t, target.y), counter, white);
  show_prompt(t);
}

void show_prompt(Touchcal& t) {
  pc::VideoAdapter& v = t.pc.video;
  if (t.taken.size() >= t.targets.size()) return;
  const int row = counter_row(t, t.targets[t.taken.size()].y) + 1;
  blank_row(v, row);
  const uint8_t colour = t.prompt == Prompt::touch        ? grey
                         : t.prompt == Prompt::hold_still ? yellow
                                                          : light_red;
  centred_text(v, row, prompt_text(t.prompt), colour);
}

int error_line_scale(const Touchcal& t, panel::Point panel::TargetFigures::*which) {
  double longest = 0;
  for (const auto& f : t.result.figures.targets) {
    const panel::Point e = f.*which;
    if (std::isnan(e.x) || std::isnan(e.y)) continue;
    const double px =
        std::hypot(e.x * t.width / t.ranges.x_range, e.y * t.height / t.ranges.y_range);
    longest = std::max(longest, px);
  }
  const int grid = t.settings.grid;
  const double spacing = std::min(t.width, t.height) * (1 - 2 * t.settings.margin_percent / 100) /
                         std::max(grid - 1, 1);
  int scale = 1;
  for (int candidate : {2, 5, 10, 20, 50, 100, 200, 500, 1000}) {
    if (longest * candidate > 0.45 * spacing) break;
    scale = candidate;
  }
  return scale;
}

void show_last_screen(Touchcal& t) {
  pc::VideoAdapter& v = t.pc.video;
  v.clear();
  const Result& r = t.result;
  const auto& figures = r.figures;
  const bool fitted = figures.fit.status == panel::FitStatus::fitted;
  // Each kind of line has its scale: errors after calibration are often too small to see at
  // the scale of those before.
  const int before_scale = error_line_scale(t, &panel::TargetFigures::before);
  const int after_scale = error_line_scale(t, &panel::TargetFigures::after);
  for (const auto& f : figures.targets) {
    const int x = pixel_of(f.point.target.x, t.width), y = pixel_of(f.point.target.y, t.height);
    auto line_to = [&](panel::Point e, int scale, uint8_t colour) {
      if (std::isnan(e.x) || std::isnan(e.y)) return;
      const double ex = e.x * t.width / t.ranges.x_range * scale;
      const double ey = e.y * t.height / t.ranges.y_range * scale;
      v.line(x, y, static_cast<int>(std::lround(x + ex)), static_cast<int>(std::lround(y + ey)),
             colour);
    };
    line_to(f.before, before_scale, light_red);
    line_to(f.after, after_scale, light_green);
    v.line(x - 3, y, x + 3, y, white);
    v.line(x, y - 3, x, y + 3, white);
  }

  const bool mm = t.settings.panel.has_value();
  auto in_units = [&](double units_figure, double mm_figure) {
    return figure(mm ? mm_figure : units_figure);
  };
  const std::string unit = mm ? " mm" : " units";
  if (fitted) {
    // The figures in millimetres come from the same vectors.
    auto mm_summary = [&](panel::Point panel::TargetFigures::*which) {
      std::vector<double> d;
      if (mm)
        for (const auto& f : figures.targets)
          d.push_back(panel::distance_mm(f.*which, t.ranges, *t.settings.panel));
      return panel::summarise(d);
    };
    const auto before_mm = mm_summary(&panel::TargetFigures::before);
    const auto after_mm = mm_summary(&panel::TargetFigures::after);
    const auto loo_mm = mm_summary(&panel::TargetFigures::leave_one_out);
    put_text(v, 1, 2,
             "RMS error:     before " + in_units(figures.before.rms, before_mm.rms) + "  after " +
                 in_units(figures.after.rms, after_mm.rms) + "  leave-one-out " +
                 in_units(figures.leave_one_out.rms, loo_mm.rms) + unit,
             white);
    put_text(v, 2, 2,
             "Largest error: before " + in_units(figures.before.largest, before_mm.largest) +
                 "  after " + in_units(figures.after.largest, after_mm.largest) +
                 "  leave-one-out " + in_units(figures.leave_one_out.largest, loo_mm.largest) +
                 unit,
             white);
    put_text(
        v, 3, 2,
        "Limit for every leave-one-out error: " + figure(accuracy_limit(t.settings, t.ranges)) +
            (t.settings.accuracy && t.settings.accuracy->millimetres ? " mm" : " units"),
        grey);
  } else {
    put_text(v, 1, 2, "The points cannot be fitted: they all lie on one line.", light_red);
  }
  put_text(v, 1, v.text_columns() - 5, r.pass ? "PASS" : "FAIL", r.pass ? light_green : light_red);

  const int rows = v.text_rows();
  std::string written, failed;
  for (const auto& file : r.files) {
    if (file.error.empty()) {
      written += (written.empty() ? "" : "  ") + file.path;
    } else {
      failed += (failed.empty() ? "" : "  ") + file.path + " (" + file.error + ")";
    }
  }
  std::string files = written.empty() ? "No file written" : "Written: " + written;
  if (!failed.empty()) files += (written.empty() ? ". Not written: " : ".  Not written: ") + failed;
  if (r.files.empty()) files = "No file asked for (--matrix, --udev, --xorg, --pointercal, --json)";
  put_text(v, rows - 1, 2, files.substr(0, v.text_columns() - 2),
           failed.empty() ? grey : light_red);
  put_text(v, rows, 2,
           "Lines: red before x" + std::to_string(before_scale) + ", green after x" +
               std::to_string(after_scale) + ".   Esc: end",
           dark_grey);
}

}  // namespace touchcal
