/*
 * Places strokes given in controller units in a box of the page and draws them by verdict, with
 * outline, axes and legend. MapArea::fit works out the scale; paths and axes line up only when
 * they are given the same MapArea. draw_map_paths sets colour, opacity and width for each verdict
 * and leaves the shape of a path to draw_one_path. Later paint covers earlier, so the order of the
 * verdicts decides what stays visible.
 */
#include "report/outputs/stroke_drawing.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace report {

namespace {

// How opaque each of n strokes drawn over each other is: 1 while they are few, less as they get
// many, so that where many lie the colour deepens and a single stroke still shows.
double alpha_for(size_t n, double few) {
  // With few at 60, up to 60 strokes are opaque, 120 get 0.5 each, and from 1500 on the floor of
  // 0.04 holds. No strokes at all take the first branch, so nothing is divided by zero.
  return static_cast<double>(n) <= few ? 1.0 : std::max(0.04, few / static_cast<double>(n));
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into at most `most` parts.
double tick_step(double span, int most) {
  // Tries 1, 2, 5, 10, 20, 50 and so on. A span of 304 in at most 6 parts gives 100, since 304 /
  // 50 is 6.08. The step is never below 1, and the span must be finite for the loop to end.
  for (double power = 1;; power *= 10)
    for (const double k : {1.0, 2.0, 5.0})
      if (span / (k * power) <= most) return k * power;
}

}  // namespace

MapArea MapArea::fit(const Session& s, double x, double y, double w, double h) {
  MapArea m;
  // The fallback also keeps sx and sy from dividing by zero.
  m.x_range = s.controller.x_range > 0 ? s.controller.x_range : 4096;
  m.y_range = s.controller.y_range > 0 ? s.controller.y_range : 4096;
  const double inner_w = w - 2 * m.inset;
  const double inner_h = h - 2 * m.inset;
  if (s.panel_size && s.panel_size->width_mm > 0 && s.panel_size->height_mm > 0) {
    m.in_mm = true;
    m.width_mm = s.panel_size->width_mm;
    m.height_mm = s.panel_size->height_mm;
    // The smaller scale makes both sides fit and keeps the proportions: a panel of 300 x 200 mm in
    // an inner box of 150 x 150 points gets 0.5 points per mm, a box of 150 x 100. The
    // controller's ranges are then stretched over that box, so sx and sy may differ.
    const double per_mm = std::min(inner_w / m.width_mm, inner_h / m.height_mm);
    m.pw = m.width_mm * per_mm;
    m.ph = m.height_mm * per_mm;
  } else {
    const double per_unit = std::min(inner_w / m.x_range, inner_h / m.y_range);
    m.pw = m.x_range * per_unit;
    m.ph = m.y_range * per_unit;
  }
  // Moved in by the inset, so that left() and top() give back x and y.
  m.px = x + m.inset;
  m.py = y + m.inset;
  return m;
}

void draw_one_path(Painter& p, const MapArea& m, const StrokeMap::Point* points, size_t n,
                   double dot) {
  if (n == 0) return;
  cairo_t* cr = p.cr();
  // The extent is taken in points of the page, after scaling, so the same stroke can be a dot on a
  // small map and a line on a large one.
  double x0 = m.at_x(points[0].x), x1 = x0, y0 = m.at_y(points[0].y), y1 = y0;
  for (size_t i = 1; i < n; ++i) {
    x0 = std::min(x0, m.at_x(points[i].x));
    x1 = std::max(x1, m.at_x(points[i].x));
    y0 = std::min(y0, m.at_y(points[i].y));
    y1 = std::max(y1, m.at_y(points[i].y));
  }
  // A stroke that stays within a point of the page (a hold, a tap) would be a speck: a dot.
  if (x1 - x0 < 1 && y1 - y0 < 1) {
    // Without a new sub-path the arc would be joined by a straight line to any current point left
    // by earlier drawing, such as text.
    cairo_new_sub_path(cr);
    cairo_arc(cr, (x0 + x1) / 2, (y0 + y1) / 2, dot, 0, 2 * M_PI);
    cairo_fill(cr);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    if (i == 0) {
      cairo_move_to(cr, m.at_x(points[i].x), m.at_y(points[i].y));
    } else {
      cairo_line_to(cr, m.at_x(points[i].x), m.at_y(points[i].y));
    }
  }
  cairo_stroke(cr);
}

void draw_map_paths(Painter& p, const MapArea& m, const Figures& f, size_t worst,
                    const PathStyle& style) {
  cairo_t* cr = p.cr();
  p.line_width(0.8);
  p.colour(grey);
  p.rectangle(m.left(), m.top(), m.right() - m.left(), m.bottom() - m.top(), false);
  const StrokeSketch& sketch = f.sketch;
  // The outline is already drawn, so a session without a sketch still shows an empty map.
  if (!sketch.map) return;
  // The clip, the round joins and the round caps would otherwise stay in force for the rest of the
  // page.
  cairo_save(cr);
  cairo_rectangle(cr, m.left(), m.top(), m.right() - m.left(), m.bottom() - m.top());
  cairo_clip(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const auto path = [&](const StrokeMap::Point* points, size_t n) {
    draw_one_path(p, m, points, n, style.dot);
  };
  for (const auto& [verdict, colour] :
       {std::tuple{Verdict::not_judged, not_judged_light},
        std::tuple{Verdict::undecided, undecided_light}, std::tuple{Verdict::pass, pass_light}}) {
    // As faint as the strokes drawn are many (the map may draw one in so many of a long
    // session's).
    const size_t n = sketch.map->kept(verdict);
    p.colour(colour, alpha_for(n, style.few));
    p.line_width(static_cast<double>(n) <= style.few ? style.line : style.crowded_line);
    sketch.map->for_each_path(verdict, path);
  }
  // The loop may have left the crowded width behind.
  p.line_width(style.line);
  const size_t drawn = sketch.map->kept(Verdict::fail);
  const size_t failing = static_cast<size_t>(f.failing);
  // With no worst strokes to single out, all failing ones get the strong colour. Otherwise a light
  // layer is needed only if more fail than are drawn on top. Its opacity counts the strokes beyond
  // the worst; the min keeps that unsigned difference from wrapping when the map kept fewer than
  // worst.
  if (worst == 0) {
    p.colour(fail_colour, alpha_for(drawn, style.failing_few));
    sketch.map->for_each_path(Verdict::fail, path);
  } else if (failing > worst) {
    // Every failing stroke light (the worst too, drawn over again below).
    p.colour(fail_light, alpha_for(drawn - std::min(drawn, worst), style.failing_few));
    sketch.map->for_each_path(Verdict::fail, path);
  }
  p.line_width(1.1);
  p.colour(fail_colour);
  // Fewer paths may be held than asked for. The wider line and the larger dot cover the light copy
  // beneath.
  for (size_t i = 0; i < worst && i < sketch.worst_paths.size(); ++i)
    draw_one_path(p, m, sketch.worst_paths[i].data(), sketch.worst_paths[i].size(),
                  style.dot + 0.4);
  cairo_restore(cr);
}

double stroke_legend(Painter& p, double x, double y, double width, double size) {
  p.font(size);
  const std::pair<const char*, Colour> keys[] = {{"pass", pass_light},
                                                 {"fail", fail_colour},
                                                 {"undecided", undecided_light},
                                                 {"not judged", not_judged_light},
                                                 {"held still", grey}};
  double lx = x;
  for (const auto& [label, colour] : keys) {
    // The 12 point sample and a gap of 4, then the label.
    const double w = 16 + p.width_of(label);
    // The first entry of a row stays where it is even if it is wider than the legend, so no row is
    // left empty.
    if (lx > x && lx + w > x + width) {
      lx = x;
      y += size + 2.5;
    }
    p.colour(colour);
    if (std::string_view(label) == "held still") {
      cairo_new_sub_path(p.cr());
      cairo_arc(p.cr(), lx + 6, y - size * 0.32, 1.8, 0, 2 * M_PI);
      cairo_fill(p.cr());
    } else {
      p.rectangle(lx, y - size * 0.45 - 1.5, 12, 3, true);
    }
    p.colour(black);
    p.text(lx + 16, y, label);
    lx += w + size * 1.5;
  }
  return y;
}

std::string axes_text(const MapArea& m) {
  if (m.in_mm)
    return format("X 0 to %g mm from the left, Y 0 to %g mm from the top, on the panel", m.width_mm,
                  m.height_mm);
  return format("X 0 to %d from the left, Y 0 to %d from the top, in controller units",
                static_cast<int>(m.x_range), static_cast<int>(m.y_range));
}

void draw_axes(Painter& p, const MapArea& m, double size) {
  const double width = m.in_mm ? m.width_mm : m.x_range;
  const double height = m.in_mm ? m.height_mm : m.y_range;
  // One step, taken from the longer side, serves both axes, so their ticks mean the same distance.
  // A panel of 300 x 200 mm gets 50: seven ticks across and five down, counting 0.
  const double step = tick_step(std::max(width, height), 6);
  p.font(size);
  p.line_width(0.5);
  p.colour(grey);
  for (double v = 0; v <= width + 1e-9; v += step) {
    // Values are placed from the box's edge, while the marks hang on the outline, so the tick for
    // 0 stands one inset in from the corner.
    const double x = m.px + v / width * m.pw;
    p.line(x, m.bottom(), x, m.bottom() + 2);
    p.text(x, m.bottom() + 2 + size, format("%g", v), 0.5);
  }
  for (double v = 0; v <= height + 1e-9; v += step) {
    const double y = m.py + v / height * m.ph;
    p.line(m.left() - 2, y, m.left(), y);
    p.text(m.left() - 3, y + size * 0.35, format("%g", v), 1);
  }
}

}  // namespace report
