#pragma once
// The strokes as the pages draw them, on the report's map and on each small map of a
// comparison alike: every kind of stroke in its colour (not judged and undecided underneath,
// then passing, then failing), the more of a kind the fainter each, a stroke that stays in one
// place (a hold, a tap) as a dot that shows; the area inside an outline that the strokes along
// the edges do not touch; and the legend of the colours.

#include <cstddef>
#include <string>

#include "report/figures/figures.h"
#include "report/outputs/painter.h"

namespace report {

// Passing and undecided strokes are drawn light, under the failing ones: on the map of a long
// session they make the ground, and a failure stands out on them.
inline constexpr Colour pass_light{0.45, 0.78, 0.55};
inline constexpr Colour undecided_light{0.75, 0.75, 0.79};
inline constexpr Colour not_judged_light{0.62, 0.40, 0.85};
// Failing strokes beyond the worst few: lighter than the worst, which are drawn over them.
inline constexpr Colour fail_light{0.95, 0.45, 0.45};

// Where a map draws: the coordinates from 0 to the range on each axis into a box of the page,
// inside an outline `inset` points around it, so that a stroke along an edge lies inside the
// outline, not on it. With the panel's size the box has the panel's proportions and its axes
// are in mm.
struct MapArea {
  double x_range = 4096, y_range = 4096;  // in controller units
  double px = 0, py = 0;                  // the box's top left
  double pw = 0, ph = 0;                  // its size
  double inset = 3;
  bool in_mm = false;  // the panel's size is known: the box is the panel, in mm
  double width_mm = 0, height_mm = 0;

  // The largest map of the session's coordinate range (or panel) that fits in w x h points,
  // its outline's top left at (x, y).
  static MapArea fit(const Session& s, double x, double y, double w, double h);

  double sx() const { return pw / x_range; }  // points per controller unit
  double sy() const { return ph / y_range; }
  double at_x(double units) const { return px + units * sx(); }
  double at_y(double units) const { return py + units * sy(); }
  // The outline.
  double left() const { return px - inset; }
  double top() const { return py - inset; }
  double right() const { return px + pw + inset; }
  double bottom() const { return py + ph + inset; }
};

// How the paths of a map are drawn: the line widths, and how many strokes of a kind are drawn
// at full strength before each is drawn fainter.
struct PathStyle {
  double line = 0.8;
  double crowded_line = 0.6;
  double few = 60;          // strokes of a kind drawn opaque
  double failing_few = 30;  // failing strokes beyond the worst, likewise
  double dot = 1.8;         // the radius of a stroke that stays in one place
};

// The outline, then every kept path of the sketch inside it, by kind: not judged and
// undecided, passing, failing (light, when the worst are drawn over them: worst > 0), and the
// `worst` worst failing paths on top.
void draw_map_paths(Painter& p, const MapArea& m, const Figures& f, size_t worst,
                    const PathStyle& style = {});

// One stroke's path in the current colour: a line, or a dot where it stays within a point.
void draw_one_path(Painter& p, const MapArea& m, const StrokeMap::Point* points, size_t n,
                   double dot);

// The legend of the strokes' colours and of the dot, at (x, y), in rows of at most `width`
// points; returns the last baseline.
double stroke_legend(Painter& p, double x, double y, double width, double size);

// "X 0 to 304 mm from the left, Y 0 to 228 mm from the top" or in controller units.
std::string axes_text(const MapArea& m);
// Ticks and their values along the outline's bottom and left, in mm or in units.
void draw_axes(Painter& p, const MapArea& m, double size);

}  // namespace report
