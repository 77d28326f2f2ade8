#include "report/outputs/page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/stderr_line.h"
#include "report/outputs/painter.h"
#include "report/outputs/stroke_drawing.h"
#include "report/outputs/text.h"

namespace report {

namespace {

constexpr int max_labels = 16;         // failing strokes labelled in the panel, the worst first
constexpr size_t max_numbered = 40;    // strokes numbered at their touch-down, when no more
constexpr size_t max_all_marked = 60;  // failing strokes each marked, when no more
// The figures keep the worst failing strokes for the page: enough to mark and label them.
static_assert(max_all_marked <= StrokeSketch::kept_failing);
static_assert(max_labels <= static_cast<int>(StrokeSketch::kept_worst_paths));
static_assert(max_numbered <= StrokeSketch::kept_first);
constexpr size_t max_typed_shown = 8;  // tolerances typed, listed in the header

// "H 12, V 12 controller units (from the capture)".
std::string tolerances_line(const Session& s) {
  return format("H %d, V %d controller units (%s)", s.h_tolerance, s.v_tolerance,
                s.tolerance_source == ToleranceSource::capture  ? "from the capture"
                : s.tolerance_source == ToleranceSource::option ? "from --tolerances"
                : s.tolerance_source == ToleranceSource::ts_def ? "from --ts-def"
                                                                : "assumed");
}

// "V 5 at 17.300 s, H 8 at 40.125 s", the first few, and how many more.
std::string typed_line(const Session& s) {
  std::string text;
  const size_t n = s.tolerance_changes.size();
  for (size_t i = 0; i < n && i < max_typed_shown; ++i) {
    const Session::ToleranceChange& c = s.tolerance_changes[i];
    text += format("%s%c %d at %.3f s", i == 0 ? "" : ", ", c.axis, c.value,
                   static_cast<double>(c.time_us) / 1e6);
  }
  if (n > max_typed_shown)
    text += format(", and %zu more (the text and JSON reports list them all)", n - max_typed_shown);
  return text + "; each holds for the strokes after it";
}

// The worst stroke, with the unit of its deviation.
std::string worst_with_unit(const Session& s, const Figures& f) {
  std::string text = "worst: " + worst_text(s, f, false);
  if (f.worst) {
    const LinearResult& r = f.worst->linear;
    if (r.direction != Direction::none && !(r.verdict == Verdict::fail && r.failed_at_decision)) {
      text += " units";
      const StrokeFigures& fi = f.worst->figures;
      if (fi.deviation_mm && fi.tolerance_mm)
        text += format(" (%.2f mm against %.2f mm)", *fi.deviation_mm, *fi.tolerance_mm);
    }
  }
  return text;
}

// "serial 4711-A; operator J. Smith; note ...".
std::string identity_text(const Session& s) {
  std::string text;
  for (const auto& [label, value] :
       {std::pair{"serial ", &s.identity.serial}, std::pair{"operator ", &s.identity.operator_name},
        std::pair{"note ", &s.identity.note}}) {
    if (value->empty()) continue;
    if (!text.empty()) text += "; ";
    text += label + pc::printable(*value);
  }
  return text;
}

std::string verdict_word(const Figures& f) {
  return f.verdict == Verdict::fail        ? "FAIL"
         : f.verdict == Verdict::undecided ? "NO VERDICT"
                                           : "PASS";
}

// "2 attempts, the last found, then Reset", when there was more than the one search that found
// the controller; empty for that one.
std::string connections_text(const Session& s) {
  if (s.attempts.empty() ||
      (s.attempts.size() == 1 && s.attempts.back().outcome == ConnectionAttempt::Outcome::found))
    return {};
  const ConnectionAttempt& last = s.attempts.back();
  const bool one = s.attempts.size() == 1;
  return format(
      "%zu %s, %s%s", s.attempts.size(), one ? "attempt" : "attempts", one ? "" : "the last ",
      last.outcome == ConnectionAttempt::Outcome::found
          ? (last.reset ? "found, then Reset" : "found")
      : last.outcome == ConnectionAttempt::Outcome::error_screen ? "ended on \"Controller Error !\""
                                                                 : "ended by the program's end");
}

// "2026-12-24 02:54:20 UTC".
std::string date_text(const Session& s) {
  if (s.started.empty()) return "not recorded in the capture";
  std::string date = s.started;
  date[10] = ' ';
  date.back() = ' ';
  return date + "UTC";
}

// touchcal's accuracy, in one line: the full figures are in the text and the JSON.
std::string calibration_line(const CalibrationReport& c) {
  const auto& cf = c.figures;
  const std::string limit = c.run.limit_mm ? format("%.2f mm", *c.run.limit_mm)
                                           : format("%.2f units", c.run.limit_units.value_or(0));
  return format(
      "%zu targets; RMS before %.2f, after %.2f, leave-one-out %.2f controller units; "
      "%s (limit %s%s)",
      cf.targets.size(), cf.before.rms, cf.after.rms, cf.leave_one_out.rms,
      !c.complete  ? "no verdict"
      : c.run.pass ? "PASS"
                   : "FAIL",
      limit.c_str(),
      c.limit_source == LimitSource::assumed  ? ", touchcal's default, assumed"
      : c.limit_source == LimitSource::option ? ", --accuracy"
                                              : "");
}

// The header's lines, each a label and its value, in order.
std::vector<std::pair<std::string, std::string>> header_lines(const std::string& name,
                                                              const Session& s, const Figures& f) {
  std::vector<std::pair<std::string, std::string>> lines;
  // The panel under test first, when something was said of it: what the report is signed for.
  if (!identity_text(s).empty()) lines.emplace_back("Panel", identity_text(s));
  if (s.panel_size) lines.emplace_back("Size", panel_text(s));
  lines.emplace_back("Controller",
                     controller_text(s) + (s.controller.found ? " controller units" : ""));
  if (const std::string connections = connections_text(s); !connections.empty())
    lines.emplace_back("Connections", connections);
  lines.emplace_back("Date", date_text(s));
  std::string tolerances = tolerances_line(s);
  if (const std::optional<MmScale> scale = mm_scale(s))
    tolerances +=
        format("; H %.2f mm, V %.2f mm", s.h_tolerance * scale->x, s.v_tolerance * scale->y);
  lines.emplace_back("Tolerances", tolerances);
  if (!s.tolerance_changes.empty()) lines.emplace_back("Typed", typed_line(s));
  std::string source =
      (name.empty() ? std::string("not kept") : name) + format(" (format %d", s.format_version);
  if (!s.program.empty()) source += ", " + s.program;
  lines.emplace_back("Capture", source + ")");
  if (s.calibration) lines.emplace_back("Calibration", calibration_line(*s.calibration));
  // By a suite's criteria the verdict is theirs: the Linear test's worst stroke is not it.
  std::string verdict =
      f.worst_stroke > 0 && f.criteria_name.empty() ? worst_with_unit(s, f) : std::string();
  if (!f.verdict_reason.empty() && (f.verdict != Verdict::pass || verdict.empty()))
    verdict += (verdict.empty() ? "" : "; ") + f.verdict_reason;
  lines.emplace_back("Verdict", verdict_word(f) + (verdict.empty() ? "" : ": " + verdict));
  return lines;
}

// The header: the title, the verdict large at the top right, and the lines beside it, which
// end short of it; returns where the page goes on below it.
double header(Painter& p, const std::string& name, const Session& s, const Figures& f) {
  p.colour(black);
  p.font(18, true);
  p.text(margin, margin + 16, "Touch controller report");

  const bool fail = f.verdict == Verdict::fail;
  const bool none = f.verdict == Verdict::undecided;
  p.colour(fail ? fail_colour : none ? undecided_colour : pass_colour);
  p.font(none ? 30 : 44, true);
  const std::string word = verdict_word(f);
  const double verdict_left = page_width - margin - p.width_of(word) - 12;
  const double verdict_bottom = margin + 50;
  p.text(page_width - margin, margin + 42, word, 1);

  const double label_width = 68;
  const double line_height = 12.5;
  double y = margin + 36;
  // Each label and its value, wrapped onto as many lines as it takes.
  for (const auto& [label, value] : header_lines(name, s, f)) {
    p.colour(black);
    p.font(9.5, true);
    p.text(margin, y, label);
    p.font(9.5);
    std::string rest = value;
    while (!rest.empty()) {
      const double right = y - 10 < verdict_bottom ? verdict_left : page_width - margin;
      const size_t n = p.fit(rest, right - margin - label_width);
      p.text(margin + label_width, y, rest.substr(0, n));
      rest.erase(0, n);
      if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
      y += line_height;
    }
  }

  y = std::max(y, verdict_bottom + 8) - 4;
  p.line_width(0.6);
  p.colour(grey);
  p.line(margin, y, page_width - margin, y);
  return y + 12;
}

struct Box {
  double x0, y0, x1, y1;
  bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// Where the strokes are drawn: the map's area, and what a label may take of it.
struct MapFrame {
  MapArea area;

  std::pair<double, double> at(const Sample& sample) const {
    return {area.at_x(sample.x), area.at_y(sample.y)};
  }
  // Inside the outline.
  bool holds(const Box& box) const {
    return box.x0 >= area.left() && box.x1 <= area.right() && box.y0 >= area.top() &&
           box.y1 <= area.bottom();
  }
};

// The radius of the ring that marks a failing stroke's worst sample.
constexpr double mark_radius = 2.8;

// The failing strokes the page shows, the worst first: the worst few are drawn last and
// labelled, the first of them marked.
struct Failing {
  std::vector<const StrokeRecord*> records;  // those the sketch keeps
  size_t count = 0;                          // every failing stroke of the session
  size_t worst = 0;                          // drawn over the others and labelled
  size_t marked = 0;                         // marked: every one while they are few
};

Failing failing_of(const Figures& f) {
  Failing out;
  for (const StrokeRecord& st : f.sketch.worst_failing) out.records.push_back(&st);
  out.count = static_cast<size_t>(f.failing);
  out.worst =
      std::min({out.records.size(), f.sketch.worst_paths.size(), static_cast<size_t>(max_labels)});
  out.marked = out.count <= max_all_marked ? std::min(out.count, out.records.size()) : out.worst;
  return out;
}

// The labels of the map, each placed where it covers no mark and no other label and stays
// inside the outline: beside its point, or further off with a line to it.
class Labels {
 public:
  Labels(Painter& p, const MapFrame& m) : p_(p), m_(m) {}

  // What a label may not cover.
  void take(const Box& box) { taken_.push_back(box); }

  bool place(const std::string& label, double sx, double sy, Colour colour, bool far_allowed) {
    const double tw = p_.width_of(label);
    const double up = p_.ascent();
    const double down = p_.descent();
    for (const double d : {4.0, 12.0, 24.0, 40.0}) {
      if (d > 4 && !far_allowed) break;
      // Baselines and left edges around the point, right of it first.
      const double spots[6][2] = {{d, -d},           {d, d + up},         {-d - tw, -d},
                                  {-d - tw, d + up}, {-tw / 2, -d - 1.5}, {-tw / 2, d + up + 1.5}};
      for (const auto& spot : spots) {
        const double bx = sx + spot[0];
        const double by = sy + spot[1];
        const Box box{bx - 1, by - up - 0.5, bx + tw + 1, by + down + 0.5};
        if (!m_.holds(box) || covers(box)) continue;
        taken_.push_back(box);
        if (d > 4) lead(sx, sy, box);
        draw(label, bx, by, box, colour);
        return true;
      }
    }
    return false;
  }

 private:
  bool covers(const Box& box) const {
    return std::any_of(taken_.begin(), taken_.end(), [&](const Box& o) { return box.overlaps(o); });
  }
  // From the mark's edge to the label's nearest corner.
  void lead(double sx, double sy, const Box& box) {
    const double cx = std::clamp(sx, box.x0, box.x1);
    const double cy = std::clamp(sy, box.y0, box.y1);
    const double len = std::hypot(cx - sx, cy - sy);
    p_.colour(grey);
    p_.line_width(0.4);
    p_.line(sx + (cx - sx) * mark_radius / len, sy + (cy - sy) * mark_radius / len, cx, cy);
  }
  void draw(const std::string& label, double bx, double by, const Box& box, Colour colour) {
    p_.colour(white, 0.85);
    cairo_rectangle(p_.cr(), box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    cairo_fill(p_.cr());
    p_.colour(colour);
    p_.text(bx, by, label);
  }

  Painter& p_;
  const MapFrame& m_;
  std::vector<Box> taken_;
};

// The worst deviation of each failing stroke, marked (or, for one that failed at the direction
// decision, that sample): of every one while they are few, else of the worst.
void mark_failures(Painter& p, const MapFrame& m, const Failing& failing, Labels& labels) {
  cairo_t* cr = p.cr();
  p.colour(fail_colour);
  p.line_width(0.8);
  for (size_t i = 0; i < failing.marked; ++i) {
    const auto [mx, my] = m.at(failing.records[i]->marked);
    cairo_new_sub_path(cr);
    cairo_arc(cr, mx, my, mark_radius, 0, 2 * M_PI);
    cairo_stroke(cr);
    labels.take({mx - mark_radius - 0.5, my - mark_radius - 0.5, mx + mark_radius + 0.5,
                 my + mark_radius + 0.5});
  }
}

// The worst failing strokes labelled with their deviation, and, of a few strokes, each one's
// number at its touch-down, to find it in the table.
void label_strokes(Painter& p, const MapFrame& m, const Figures& f, const Failing& failing,
                   Labels& labels) {
  p.font(6.5, true);
  for (size_t i = 0; i < failing.worst; ++i) {
    const StrokeRecord& st = *failing.records[i];
    const LinearResult& r = st.linear;
    const auto [mx, my] = m.at(st.marked);
    const std::string label =
        r.failed_at_decision
            ? format("#%d: direction not decided at sample %d", st.index, r.first_failing_sample)
            : format("#%d: %d > %d", st.index, r.max_deviation, r.tolerance);
    labels.place(label, mx, my, black, true);
  }
  if (static_cast<size_t>(f.stroke_count) <= max_numbered) {
    p.font(6);
    for (const StrokeRecord& st : f.sketch.first) {
      const auto [sx, sy] = m.at(st.touch_down);
      labels.place(format("%d", st.index), sx, sy, grey, false);
    }
  }
}

// The colours' legend and what the axes are under the map; returns the last baseline.
double map_legend(Painter& p, const MapFrame& m, const Failing& failing) {
  const MapArea& a = m.area;
  double y = stroke_legend(p, a.left(), a.bottom() + 20, a.right() - a.left(), 8);
  if (failing.count > max_all_marked) {
    p.font(7);
    p.colour(grey);
    y += 10;
    p.text(a.left(), y, format("the %d worst failing strokes are marked", max_labels));
  }
  p.font(7);
  p.colour(grey);
  p.text(a.left(), y + 11, axes_text(a));
  return y + 11;
}

// The strokes over the outline of the coordinate range, in the box (x, y, w, h); returns the
// bottom of what it drew.
double panel(Painter& p, const Session& s, const Figures& f, double x, double y, double w,
             double h) {
  const MapFrame m{MapArea::fit(s, x, y + 14, w, h - 54)};
  p.colour(black);
  p.font(10, true);
  p.text(x, y + 8, format("Strokes (%d)", f.stroke_count));
  const Failing failing = failing_of(f);
  draw_map_paths(p, m.area, f, failing.worst);
  draw_axes(p, m.area, 6);
  Labels labels(p, m);
  mark_failures(p, m, failing, labels);
  label_strokes(p, m, f, failing, labels);
  return map_legend(p, m, failing);
}

void coverage(Painter& p, const Session& s, const Figures& f, double x, double y, double size) {
  p.colour(black);
  p.font(10, true);
  p.text(x, y + 8, format("Coverage %.1f %%", 100 * f.coverage.fraction));
  const double top = y + 14;
  const double cell = size / coverage_cells;
  uint32_t most = 1;
  for (const auto& row : f.coverage.grid)
    for (uint32_t n : row) most = std::max(most, n);
  for (int r = 0; r < coverage_cells; ++r) {
    for (int c = 0; c < coverage_cells; ++c) {
      const uint32_t n = f.coverage.grid[static_cast<size_t>(r)][static_cast<size_t>(c)];
      if (n == 0) continue;
      // Shade by the logarithm of the count, so that one sample still shows.
      const double k = 0.25 + 0.75 * std::log1p(n) / std::log1p(most);
      p.colour({1 - k * (1 - coverage_colour.r), 1 - k * (1 - coverage_colour.g),
                1 - k * (1 - coverage_colour.b)});
      p.rectangle(x + c * cell, top + r * cell, cell, cell, true);
    }
  }
  p.line_width(0.3);
  p.colour(light);
  for (int i = 1; i < coverage_cells; ++i) {
    cairo_move_to(p.cr(), x + i * cell, top);
    cairo_line_to(p.cr(), x + i * cell, top + size);
    cairo_move_to(p.cr(), x, top + i * cell);
    cairo_line_to(p.cr(), x + size, top + i * cell);
  }
  cairo_stroke(p.cr());
  p.line_width(0.8);
  p.colour(grey);
  p.rectangle(x, top, size, size, false);
  p.font(8);
  p.colour(black);
  p.text(x, top + size + 11,
         format("%d of %d cells touched", f.coverage.covered, coverage_cells * coverage_cells));
  const double x_range = s.controller.x_range > 0 ? s.controller.x_range : 4096;
  const double y_range = s.controller.y_range > 0 ? s.controller.y_range : 4096;
  p.font(7);
  p.colour(grey);
  p.text(x, top + size + 21,
         format("a cell: %.4g x %.4g units; darker: more samples", x_range / coverage_cells,
                y_range / coverage_cells));
}

// Report intervals in 2 ms bins up to 50 ms, and one bin for everything longer; returns the
// bottom of what it drew.
double histogram(Painter& p, const Figures& f, double x, double y, double w, double h) {
  constexpr int bins = 26;
  constexpr int64_t bin_us = 2000;
  uint64_t count[bins] = {};
  uint64_t total = 0;
  f.intervals.for_each([&](int64_t interval, uint64_t n) {
    count[std::clamp<int64_t>(interval / bin_us, 0, bins - 1)] += n;
    total += n;
  });
  p.colour(black);
  p.font(10, true);
  p.text(x, y + 8, "Report intervals");
  p.font(7);
  p.colour(grey);
  p.text(x, y + 18,
         format("%llu between two reports of a stroke", static_cast<unsigned long long>(total)));
  const double top = y + 32;
  const double bottom = top + h;
  uint64_t most = 1;
  for (uint64_t n : count) most = std::max(most, n);
  const double bar = w / bins;
  for (int i = 0; i < bins; ++i) {
    if (count[i] == 0) continue;
    const double bh = std::max(0.8, h * static_cast<double>(count[i]) / static_cast<double>(most));
    p.colour(i == bins - 1 ? fail_colour : coverage_colour);
    p.rectangle(x + i * bar + 0.4, bottom - bh, bar - 0.8, bh, true);
  }
  // The axes: the count up the left, from 0 to the tallest bar; the interval along the bottom.
  p.line_width(0.6);
  p.colour(grey);
  p.line(x, bottom, x + w, bottom);
  p.line(x, bottom, x, top);
  p.line(x - 2, top, x, top);
  p.font(6.5);
  p.colour(black);
  p.text(x - 3, top + 2.5, format("%llu", static_cast<unsigned long long>(most)), 1);
  p.text(x - 3, bottom, "0", 1);
  p.colour(grey);
  p.text(x + 3, top - 3, "count");
  p.colour(black);
  p.font(7);
  for (int ms = 0; ms <= 40; ms += 10) {
    p.line(x + ms / 2 * bar, bottom, x + ms / 2 * bar, bottom + 2);
    p.text(x + ms / 2 * bar, bottom + 9, format("%d", ms), 0.5);
  }
  p.text(x + 25.5 * bar, bottom + 9, "50+", 0.5);
  p.colour(grey);
  p.text(x + w / 2, bottom + 18, "interval in ms; red: 50 ms or more", 0.5);
  return bottom + 18;
}

// The session in a few lines: the strokes' verdicts, the report rate, the holds, the wire;
// returns the last line's baseline.
double summary(Painter& p, const Session& s, const Figures& f, double x, double y, double width,
               bool draw = true) {
  const Wire& w = s.wire;
  const std::string lines[] = {
      format("judged: %d pass, %d fail, %d undecided", f.passing, f.failing, f.undecided),
      format("not judged (not in Linear mode): %d", f.not_judged),
      "rate: " + session_rate_text(f),
      f.median_interval_us
          ? format("intervals between reports: median %.2f ms", *f.median_interval_us / 1e3)
          : std::string("intervals between reports: none"),
      f.worst_jitter
          ? format("%d %s; jitter up to %.1f units (rms %.1f)", f.holds,
                   f.holds == 1 ? "hold" : "holds", f.worst_jitter->max, f.worst_jitter->rms) +
                (f.worst_jitter_mm ? format(", %.2f mm", f.worst_jitter_mm->max) : std::string()) +
                format(" on stroke %d: a hold of %u samples, %.2f s", f.worst_jitter_stroke,
                       f.worst_jitter_samples,
                       static_cast<double>(f.worst_jitter_duration_us) / 1e6)
          : format("%d %s", f.holds, f.holds == 1 ? "hold" : "holds"),
      format("wire: %llu %s, %llu %s,", static_cast<unsigned long long>(w.bytes),
             w.bytes == 1 ? "byte" : "bytes", static_cast<unsigned long long>(w.reports),
             w.reports == 1 ? "report" : "reports"),
      format("%llu relative, %llu clear, %llu stray, %llu lost",
             static_cast<unsigned long long>(w.relative),
             static_cast<unsigned long long>(w.clear_commands),
             static_cast<unsigned long long>(w.stray), static_cast<unsigned long long>(w.lost)),
      "faults: " + faults_text(s, f),
  };
  p.colour(black);
  p.font(10, true);
  if (draw) p.text(x, y, "Session");
  p.font(7);
  for (const std::string& line : lines) {
    std::string rest = line;
    for (double indent = 0; !rest.empty(); indent = 8) {
      y += 10;
      const size_t n = p.fit(rest, width - indent);
      if (draw) p.text(x + indent, y, rest.substr(0, n));
      rest.erase(0, n);
      if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    }
  }
  return y;
}

// A figure in units with its mm beside it, in brackets, when the panel's size is known.
std::string with_mm_cell(std::string text, const std::optional<double>& mm) {
  return mm ? text + format(" (%.2f)", *mm) : text;
}

std::optional<double> max_of(const std::optional<Straightness>& s) {
  return s ? std::optional(s->max) : std::nullopt;
}
std::optional<double> max_of(const std::optional<Jitter>& j) {
  return j ? std::optional(j->max) : std::nullopt;
}

// One column of the strokes table: its head, its unit under the head (with the panel's size,
// unit_mm), how its cells align (0 left, 1 right), whether a failing stroke's cell is red, and
// the cell of a stroke.
struct Column {
  const char* head;
  const char* unit;
  const char* unit_mm;
  double align;
  bool red_when_failing;
  std::string (*cell)(const StrokeRecord& st);
};

constexpr Column columns[] = {
    {"#", "", "", 1, true, [](const StrokeRecord& st) { return format("%d", st.index); }},
    {"conn", "", "", 1, true, [](const StrokeRecord& st) { return format("%d", st.connection); }},
    {"start", "s", "s", 1, true,
     [](const StrokeRecord& st) { return format("%.3f", static_cast<double>(st.start_us) / 1e6); }},
    {"length", "ms", "ms", 1, true,
     [](const StrokeRecord& st) {
       return format("%.0f", static_cast<double>(st.end_us - st.start_us) / 1e3);
     }},
    {"samples", "", "", 1, true, [](const StrokeRecord& st) { return format("%u", st.samples); }},
    {"mode", "", "", 0, false,
     [](const StrokeRecord& st) {
       return std::string(name_of(st.mode)) + (st.mode_changed ? "*" : "");
     }},
    {"dir", "", "", 0, false,
     [](const StrokeRecord& st) {
       const Direction d = st.linear.direction;
       return std::string(d == Direction::none ? "-" : d == Direction::horizontal ? "h" : "v");
     }},
    {"dev/tol", "units", "units (dev mm)", 1, true,
     [](const StrokeRecord& st) {
       const LinearResult& r = st.linear;
       return r.direction == Direction::none
                  ? std::string("-")
                  : with_mm_cell(format("%d/%d", r.max_deviation, r.tolerance),
                                 st.figures.deviation_mm);
     }},
    {"linear", "", "", 0, true,
     [](const StrokeRecord& st) {
       const LinearResult& r = st.linear;
       return r.verdict == Verdict::fail ? format("fail at %d", r.first_failing_sample)
                                         : std::string(name_of(r.verdict));
     }},
    {"straightness", "max/rms units", "max/rms units (max mm)", 1, true,
     [](const StrokeRecord& st) {
       const StrokeFigures& fi = st.figures;
       return fi.straightness
                  ? with_mm_cell(format("%.1f/%.1f", fi.straightness->max, fi.straightness->rms),
                                 max_of(fi.straightness_mm))
                  : std::string("-");
     }},
    {"rate", "Hz, lowest 1 s", "Hz, lowest 1 s", 1, true,
     [](const StrokeRecord& st) {
       // In brackets when its reports are no part of the session's rate.
       const StrokeFigures& fi = st.figures;
       if (!fi.window_rate_hz) return std::string("-");
       const std::string rate = format("%.2f", *fi.window_rate_hz);
       return fi.rate_left_out == RateLeftOut::none ? rate : "(" + rate + ")";
     }},
    {"gaps", "", "", 1, true, [](const StrokeRecord& st) { return format("%d", st.figures.gaps); }},
    {"hold jitter", "max/rms units", "max/rms units (max mm)", 1, true,
     [](const StrokeRecord& st) {
       const StrokeFigures& fi = st.figures;
       return fi.jitter ? with_mm_cell(format("%.1f/%.1f", fi.jitter->max, fi.jitter->rms),
                                       max_of(fi.jitter_mm))
                        : std::string("-");
     }},
};
constexpr size_t column_count = std::size(columns);
using Cells = std::array<std::string, column_count>;

// The strokes the tables list, in order: every one when they are no more than `most`, else the
// failing ones the sketch keeps (the worst first) and as many of the others, from the first,
// as make `most`.
struct Listed {
  std::vector<StrokeRecord> strokes;
  size_t more = 0;       // strokes not listed
  int more_failing = 0;  // of them failing
};

Listed listed_strokes(const Figures& f, size_t most) {
  Listed out;
  const size_t total = static_cast<size_t>(f.stroke_count);
  // The failing strokes the sketch keeps, the worst first, as many as leave a row for others.
  std::vector<int> failing;
  if (total > most) {
    for (const StrokeRecord& st : f.sketch.worst_failing)
      if (failing.size() + 1 < most) failing.push_back(st.index);
    std::sort(failing.begin(), failing.end());
  }
  const size_t others = most - failing.size();
  size_t first = 0;  // of the others, taken so far
  const auto take = [&](const StrokeRecord& st) {
    if (std::binary_search(failing.begin(), failing.end(), st.index)) {
      out.strokes.push_back(st);
    } else if (first < others) {
      ++first;
      out.strokes.push_back(st);
    }
  };
  bool read = false;
  if (f.log) read = f.log->for_each(take);
  if (!read) {
    // The records could not be read back: those the sketch keeps.
    out.strokes.clear();
    first = 0;
    for (const StrokeRecord& st : f.sketch.worst_failing) take(st);
    for (const StrokeRecord& st : f.sketch.first_not_failing) take(st);
    std::sort(out.strokes.begin(), out.strokes.end(),
              [](const StrokeRecord& a, const StrokeRecord& b) { return a.index < b.index; });
  }
  out.more = total - std::min(total, out.strokes.size());
  out.more_failing = f.failing;
  for (const StrokeRecord& st : out.strokes) out.more_failing -= st.linear.verdict == Verdict::fail;
  return out;
}

// The columns' font size, widths and left edges in a fixed-width face: each as wide as its
// widest cell, shrunk to the page if need be.
struct TableLayout {
  double size = 7.5;
  double width[column_count] = {};
  double left[column_count] = {};
  bool mm = false;  // each distance has its mm beside it, in brackets
  double x(size_t c) const { return left[c] + columns[c].align * width[c]; }
};

constexpr double row_height = 9.2;

TableLayout lay_out(Painter& p, const std::vector<Cells>& cells, bool mm) {
  TableLayout t;
  t.mm = mm;
  const double gap_width = 9;
  for (;; t.size -= 0.25) {
    double total = 0;
    for (size_t c = 0; c < column_count; ++c) {
      p.mono(t.size, true);
      t.width[c] = std::max(p.width_of(columns[c].head),
                            p.width_of(mm ? columns[c].unit_mm : columns[c].unit));
      p.mono(t.size);
      for (const Cells& row : cells) t.width[c] = std::max(t.width[c], p.width_of(row[c]));
      total += t.width[c] + (c > 0 ? gap_width : 0);
    }
    if (total <= page_width - 2 * margin || t.size <= 5) break;
  }
  double at = margin;
  for (size_t c = 0; c < column_count; ++c) {
    t.left[c] = at;
    at += t.width[c] + gap_width;
  }
  return t;
}

// The table's head, its title above it at y: the columns' names and, under them, their
// units. Returns the baseline of the last line.
double table_head(Painter& p, const TableLayout& t, const std::string& title, double y) {
  p.colour(black);
  p.font(10, true);
  p.text(margin, y, title);
  double row_y = y + 13;
  p.mono(t.size, true);
  for (size_t c = 0; c < column_count; ++c)
    p.text(t.x(c), row_y, columns[c].head, columns[c].align);
  row_y += row_height - 1;
  p.mono(t.size);
  p.colour(grey);
  for (size_t c = 0; c < column_count; ++c)
    p.text(t.x(c), row_y, t.mm ? columns[c].unit_mm : columns[c].unit, columns[c].align);
  return row_y;
}

// Rows [from, to) of the table under its head; returns the last baseline.
double table_rows(Painter& p, const TableLayout& t, const Listed& listed,
                  const std::vector<Cells>& cells, size_t from, size_t to, double row_y) {
  p.mono(t.size);
  for (size_t k = from; k < to; ++k) {
    row_y += row_height;
    const bool fails = listed.strokes[k].linear.verdict == Verdict::fail;
    for (size_t c = 0; c < column_count; ++c) {
      p.colour(fails && columns[c].red_when_failing ? fail_colour : black);
      p.text(t.x(c), row_y, cells[k][c], columns[c].align);
    }
  }
  return row_y;
}

// Under the table: how many strokes it leaves out and what holds them, that there are none,
// what the * and the brackets say.
void table_notes(Painter& p, const Figures& f, const Listed& listed, const char* holder,
                 double row_y) {
  p.font(7);
  p.colour(grey);
  if (listed.more > 0) {
    row_y += row_height;
    p.text(margin, row_y,
           listed.more == 1 ? format("... and 1 more stroke%s: %s",
                                     listed.more_failing > 0 ? ", failing" : "", holder)
                            : format("... and %zu more strokes, %d of them failing: %s",
                                     listed.more, listed.more_failing, holder));
  }
  if (f.stroke_count == 0) {
    row_y += row_height;
    p.text(margin, row_y, "no strokes in this capture");
  }
  if (f.mode_changed) {
    row_y += row_height;
    p.text(margin, row_y, "* the mode changed during the touch: judged as the screen judged it");
  }
  if (f.measures.rate_left_out > 0) {
    row_y += row_height;
    p.text(margin, row_y,
           "(rate): left out of the session's rate: the stroke straddles a handshake or a Reset");
  }
}

// The lines the notes under a table take.
int note_lines(const Figures& f, const Listed& listed) {
  return (listed.more > 0) + (f.stroke_count == 0) + f.mode_changed +
         (f.measures.rate_left_out > 0);
}

// A suite's criteria, which give the verdict, in two columns across the page when they fit, else
// in one: each with its limit, what was measured (on which stroke, over which hold) and its
// verdict, every column as wide as its widest cell, what was measured broken into lines when it
// is wider than the page leaves it. Returns the last baseline.
double criteria_block(Painter& p, const Figures& f, double y) {
  p.colour(black);
  p.font(10, true);
  p.text(margin, y, "Criteria " + pc::printable(f.criteria_name) + ", in mm on the panel");
  std::vector<std::array<std::string, 4>> cells;
  for (const CriterionResult& c : f.criteria)
    cells.push_back(
        {c.name, criterion_limit_text(c), criterion_measured_text(c), criterion_verdict_text(c)});
  p.mono(6.5);
  const double gap = 8;
  const double line = 9;
  double width[4] = {};
  for (const auto& row : cells)
    for (size_t k = 0; k < 4; ++k) width[k] = std::max(width[k], p.width_of(row[k]));
  const double room = page_width - 2 * margin;
  const double block = width[0] + width[1] + width[2] + width[3] + 3 * gap;
  const bool two = 2 * block + 3 * gap <= room;
  if (!two) width[2] = std::min(width[2], room - width[0] - width[1] - width[3] - 3 * gap);
  const size_t rows = two ? (cells.size() + 1) / 2 : cells.size();
  double row_y = y + 11;
  double last = y;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (two && i == rows) row_y = y + 11;
    double x = margin + (two && i >= rows ? block + 3 * gap : 0);
    p.colour(f.criteria[i].verdict == CriterionVerdict::fail ? fail_colour : black);
    size_t lines = 1;
    for (size_t k = 0; k < 4; ++k) {
      std::string rest = cells[i][k];
      for (double at = row_y; !rest.empty(); at += line) {
        const size_t n = p.fit(rest, width[k]);
        p.text(x, at, rest.substr(0, n));
        rest.erase(0, n);
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        if (k == 2 && !rest.empty()) ++lines;
      }
      x += width[k] + gap;
    }
    last = std::max(last, row_y + line * static_cast<double>(lines - 1));
    row_y += line * static_cast<double>(lines);
  }
  p.colour(black);
  return last;
}

constexpr size_t max_listed = 2400;    // strokes the PDF's tables list, over its pages
constexpr double signoff_height = 40;  // the sign-off block, above the footer
constexpr double footer_top = page_height - margin - 14;

std::string hash_text(const Session& s) {
  return s.capture_sha256.empty() ? std::string("not known") : s.capture_sha256;
}

// Where the report is signed, at the foot of its last page: who tested it, the date and a
// signature, each on a line to write on (the operator's name, when given, printed above its
// line), and the SHA-256 of the capture, so that a signed page names the one recording it came
// from.
void signoff(Painter& p, const Session& s, double y) {
  p.line_width(0.6);
  p.colour(grey);
  p.line(margin, y, page_width - margin, y);
  const double line_y = y + 20;
  p.colour(black);
  p.font(9.5, true);
  p.text(margin, line_y, "Sign-off");
  // Each field: its label's right edge, where its line starts, and the line's length.
  const double fields[3][2] = {{margin + 100, 140}, {margin + 276, 80}, {margin + 403, 120}};
  const char* labels[3] = {"Tested by", "Date", "Signature"};
  for (int i = 0; i < 3; ++i) {
    p.colour(black);
    p.font(8);
    p.text(fields[i][0] - 4, line_y, labels[i], 1);
    p.line_width(0.5);
    p.colour(grey);
    p.line(fields[i][0], line_y + 1.5, fields[i][0] + fields[i][1], line_y + 1.5);
  }
  if (!s.identity.operator_name.empty()) {
    p.colour(black);
    p.font(8.5);
    std::string name = pc::printable(s.identity.operator_name);
    name.resize(p.fit(name, fields[0][1] - 4));
    p.text(fields[0][0] + 2, line_y - 1.5, name);
  }
  p.colour(black);
  p.font(7.5);
  const std::string label = "Capture SHA-256";
  p.text(margin, y + 33, label);
  const double hash_x = margin + p.width_of(label) + 6;
  p.mono(7);
  p.text(hash_x, y + 33, hash_text(s));
}

// The foot of a page: on the first, what the Linear test is and what the units are; on the
// others, the capture's SHA-256 (unless the sign-off above gives it); on every page of several,
// the page's number.
void footer(Painter& p, const Session& s, int page, int pages) {
  p.font(7);
  p.colour(grey);
  if (page == 1) {
    p.text(margin, footer_top + 2,
           "Linear test: once a stroke runs exactly horizontally or vertically, a sample that "
           "strays by more than V (horizontal) or H (vertical) fails it.");
    p.text(margin, footer_top + 11,
           "units: controller units, the steps of the coordinate range; max/rms: the largest "
           "distance and its root mean square.");
  } else if (page < pages) {
    p.text(margin, footer_top + 11, "capture SHA-256 " + hash_text(s));
  }
  p.text(page_width - margin, footer_top + 22,
         pages > 1 ? format("touchreport " TB_VERSION ", page %d of %d", page, pages)
                   : std::string("touchreport " TB_VERSION),
         1);
}

void blank(Painter& p) {
  p.colour(white);
  p.rectangle(0, 0, page_width, page_height, true);
}

void draw(cairo_t* cr, PageFormat kind, const std::string& name, const Session& s,
          const Figures& f) {
  Painter p(cr);
  blank(p);
  const double top = header(p, name, s, f);
  const double column = page_width - margin - 160;
  const double map_bottom = panel(p, s, f, margin, top, 316, 356);
  coverage(p, s, f, column, top, 140);
  const double below = histogram(p, f, column, top + 190, 160, 44);
  // The session's summary beside the histogram, or under the map when the map (a panel wider
  // than it is high) leaves room there and the page gets shorter for it.
  const double beside = summary(p, s, f, column, below + 16, page_width - margin - column, false);
  const double under = summary(p, s, f, margin, map_bottom + 18, 316, false);
  const bool put_under = std::max(under, below) < std::max(beside, map_bottom);
  const double summary_bottom =
      put_under ? summary(p, s, f, margin, map_bottom + 18, 316)
                : summary(p, s, f, column, below + 16, page_width - margin - column);
  double below_all = std::max({map_bottom, summary_bottom, below}) + 20;
  if (!f.criteria_name.empty()) below_all = criteria_block(p, f, below_all) + 22;

  // The table on this page and, in a PDF, on as many more as it takes; the sign-off at the
  // foot of the last. An SVG (one page) lists the failing strokes first, as many as fit above
  // the sign-off, and says how many more there are.
  const double signoff_top = footer_top - signoff_height;
  const double continued_top = margin + 34;
  // Rows under a table's head at head_y, down to bottom; none when not even the head fits.
  const auto rows_between = [](double head_y, double bottom) {
    const double room = (bottom - (head_y + 22)) / row_height;
    return room >= 1 ? static_cast<size_t>(room) : size_t{0};
  };
  const size_t first_full = rows_between(below_all, footer_top - 4);
  const size_t first_signed = rows_between(below_all, signoff_top - 4);
  const size_t later_full = rows_between(continued_top, footer_top - 4);
  const size_t later_signed = rows_between(continued_top, signoff_top - 4);
  const size_t other_notes =
      (f.stroke_count == 0) + f.mode_changed + (f.measures.rate_left_out > 0);
  const size_t most =
      kind == PageFormat::pdf ? max_listed : first_signed - std::min(first_signed, other_notes + 1);
  const Listed listed = listed_strokes(f, most);
  // With the panel's size, each distance has its mm beside it, in brackets.
  const bool mm =
      std::any_of(listed.strokes.begin(), listed.strokes.end(), [](const StrokeRecord& st) {
        const StrokeFigures& fi = st.figures;
        return fi.straightness_mm || fi.jitter_mm || fi.deviation_mm;
      });
  std::vector<Cells> cells;
  cells.reserve(listed.strokes.size());
  for (const StrokeRecord& st : listed.strokes) {
    Cells& row = cells.emplace_back();
    for (size_t c = 0; c < column_count; ++c) row[c] = columns[c].cell(st);
  }
  const TableLayout t = lay_out(p, cells, mm);
  const size_t n = listed.strokes.size();
  const size_t notes = static_cast<size_t>(note_lines(f, listed));
  // The rows of each page: as many as fit, the notes under the last of them (under the head of
  // an empty table); the sign-off under them when it fits there, else on a page of its own.
  std::vector<size_t> rows_on;
  size_t notes_page = 0;
  if (kind == PageFormat::svg || n + notes <= first_signed) {
    rows_on.push_back(std::min(n, first_signed));
  } else {
    size_t left = n;
    for (;;) {
      const size_t full = rows_on.empty() ? first_full : later_full;
      const bool last = left + notes <= full;
      rows_on.push_back(last ? left : std::min(left, full));
      left -= rows_on.back();
      if (last) break;
    }
    notes_page = rows_on.size() - 1;
    const size_t signed_rows = rows_on.size() == 1 ? first_signed : later_signed;
    if (rows_on.back() + notes > signed_rows) rows_on.push_back(0);
  }
  const int pages = static_cast<int>(rows_on.size());
  const char* holder = kind == PageFormat::pdf ? "the JSON report holds them all"
                                               : "the PDF and the JSON report hold them all";
  size_t at = 0;
  for (int page = 1; page <= pages; ++page) {
    const size_t rows = rows_on[static_cast<size_t>(page - 1)];
    const bool notes_here = static_cast<size_t>(page - 1) == notes_page;
    double row_y = 0;
    if (page > 1) {
      cairo_show_page(cr);
      blank(p);
      p.colour(black);
      p.font(14, true);
      p.text(margin, margin + 12, "Touch controller report, continued");
    }
    if (page == 1 && (rows > 0 || notes_here)) {
      row_y = table_head(p, t, "Strokes", below_all);
    } else if (page > 1 && (rows > 0 || notes_here)) {
      row_y = table_head(p, t, at == 0 ? std::string("Strokes") : std::string("Strokes, continued"),
                         continued_top);
    }
    row_y = table_rows(p, t, listed, cells, at, at + rows, row_y);
    at += rows;
    if (notes_here) table_notes(p, f, listed, holder, row_y);
    if (page == pages) signoff(p, s, signoff_top);
    footer(p, s, page, pages);
  }
}

}  // namespace

Page render_page(PageFormat format, const std::string& capture_name, const Session& session,
                 const Figures& figures) {
  return draw_page(format, "Touch controller report",
                   verdict_line(session, figures) + "\n" + controller_text(session),
                   [&](cairo_t* cr) { draw(cr, format, capture_name, session, figures); });
}

}  // namespace report
