/*
 * Draws a session's report as one A4 page, PDF or SVG, into a string in memory. render_page opens
 * a cairo surface whose output goes through append into the page's bytes, and draw lays out the
 * blocks at fixed places: header, stroke panel, coverage, histogram, summary and table. They share
 * one Painter, whose colour, font and line width stay set until changed, so a block sets what it
 * needs before it draws. cairo remembers the first error and ignores later drawing, so the status
 * is checked once, at the end, and an error leaves the bytes empty.
 */
#include "report/page.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/text.h"

namespace report {

namespace {

// A4 in points.
constexpr double page_width = 595.28;
// 297 mm at 72 points to the inch: 297 / 25.4 * 72 = 841.89.
constexpr double page_height = 841.89;
constexpr double margin = 36;
constexpr int max_labels = 16;       // failing strokes labelled in the panel, the worst first
constexpr size_t max_numbered = 40;  // strokes numbered at their touch-down, when no more

// Components run from 0 to 1, as cairo_set_source_rgb takes them.
struct Colour {
  double r, g, b;
};
constexpr Colour black{0, 0, 0};
constexpr Colour grey{0.45, 0.45, 0.45};
constexpr Colour light{0.85, 0.85, 0.85};
constexpr Colour pass_colour{0.0, 0.55, 0.15};
constexpr Colour fail_colour{0.85, 0.05, 0.05};
constexpr Colour undecided_colour{0.55, 0.55, 0.6};
constexpr Colour coverage_colour{0.1, 0.35, 0.8};

// Any verdict other than pass or fail gets the undecided colour.
Colour colour_of(Verdict v) {
  return v == Verdict::pass ? pass_colour : v == Verdict::fail ? fail_colour : undecided_colour;
}

// printf-style text in a buffer of 256 bytes: a longer result is cut to 255 characters. Long or
// unbounded strings such as the capture's name are therefore joined with + outside it. The values
// go straight to snprintf, so they must be plain C types that match the pattern; a std::string
// needs c_str().
std::string format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// Text as cairo takes it: UTF-8, each byte of an invalid sequence shown as '?'. Names from the
// capture and the command line may hold any bytes.
std::string utf8(const std::string& text) {
  // cairo puts the whole context into an error state on invalid UTF-8, and nothing drawn
  // afterwards would show; hence this pass over text before it is measured or shown.
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence's length; 0 marks a continuation byte or a byte
    // that cannot start a sequence.
    const size_t length = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
    // The whole sequence must lie inside the text before its later bytes are read. Lead bytes 0xC0
    // and 0xC1 could only encode ASCII in two bytes, an overlong form.
    bool valid = length > 0 && i + length <= text.size() && (length != 2 || c >= 0xC2);
    for (size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid && length == 3) {
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogate
    }
    if (valid && length == 4) {
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      // Refuses overlong forms (0xF0 followed by less than 0x90) and values above U+10FFFF, the
      // last code point: 0xF4 followed by 0x90 or more, or a lead byte above 0xF4.
      valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90) && c <= 0xF4;
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

// A thin layer over a cairo context that it borrows and does not destroy. Colour, font and line
// width are the context's own state, so code that draws through cr() directly shares them.
class Painter {
 public:
  explicit Painter(cairo_t* cr) : cr_(cr) {}

  void colour(Colour c) { cairo_set_source_rgb(cr_, c.r, c.g, c.b); }
  void font(double size, bool bold = false) {
    cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
  }
  void mono(double size) {
    cairo_select_font_face(cr_, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
  }
  // Measures in the font set at the moment, so font() or mono() must come before it. The advance
  // is used rather than the ink's width, so that spaces at the ends count too.
  double width_of(const std::string& text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr_, utf8(text).c_str(), &e);
    return e.x_advance;
  }
  // Text with its baseline at y; align 0 left, 0.5 centred, 1 right of x.
  void text(double x, double y, const std::string& text, double align = 0) {
    cairo_move_to(cr_, x - align * width_of(text), y);
    cairo_show_text(cr_, utf8(text).c_str());
  }
  // Filling or stroking also clears the path, so the next shape starts afresh.
  void rectangle(double x, double y, double w, double h, bool fill) {
    cairo_rectangle(cr_, x, y, w, h);
    if (fill) {
      cairo_fill(cr_);
    } else {
      cairo_stroke(cr_);
    }
  }
  void line_width(double w) { cairo_set_line_width(cr_, w); }
  cairo_t* cr() { return cr_; }

 private:
  cairo_t* cr_;
};

void header(Painter& p, const std::string& name, const Session& s, const Figures& f) {
  p.colour(black);
  p.font(18, true);
  p.text(margin, margin + 16, "Touch controller report");
  p.font(9.5);
  double y = margin + 36;
  // Each call moves y down by 13.5. At most five lines are written, the last at margin + 36 + 4 *
  // 13.5 = margin + 90, just above the rule at margin + 96; a sixth would cross it.
  const auto line = [&](const std::string& label, const std::string& value) {
    p.font(9.5, true);
    p.text(margin, y, label);
    p.font(9.5);
    p.text(margin + 68, y, value);
    y += 13.5;
  };
  std::string controller = controller_text(s);
  // A single attempt that found the controller adds nothing. Several attempts, or one that ended
  // otherwise, add their count and how the last one ended.
  if (s.attempts.size() > 1 ||
      (!s.attempts.empty() && s.attempts.back().outcome != ConnectionAttempt::Outcome::found)) {
    const ConnectionAttempt& last = s.attempts.back();
    controller += format("; %zu connection attempts, the last %s", s.attempts.size(),
                         last.outcome == ConnectionAttempt::Outcome::found
                             ? (last.reset ? "found, then Reset" : "found")
                         : last.outcome == ConnectionAttempt::Outcome::error_screen
                             ? "ended on \"Controller Error !\""
                             : "ended by the program's end");
  }
  line("Controller", controller);
  std::string date = s.started.empty() ? std::string("not recorded in the capture") : s.started;
  if (!s.started.empty()) {
    date[10] = ' ';
    date.back() = ' ';
    date += "UTC";
  }
  line("Date", date);
  line("Tolerances", format("H %d, V %d controller units%s", s.h_tolerance, s.v_tolerance,
                            s.tolerance_source == ToleranceSource::assumed ? " (assumed)" : ""));
  // The bracket opened here is closed when the line is written, after the program's name if there
  // is one.
  std::string source =
      (name.empty() ? std::string("not kept") : name) + format(" (format %d", s.format_version);
  if (!s.program.empty()) source += ", " + s.program;
  line("Capture", source + ")");
  if (s.calibration) {
    // touchcal's accuracy, in one line: the full figures are in the text and the JSON.
    const CalibrationReport& c = *s.calibration;
    const auto& cf = c.figures;
    line("Calibration",
         format("%zu targets; RMS before %.2f, after %.2f, leave-one-out %.2f units; %s "
                "(limit %.2f units%s)",
                cf.targets.size(), cf.before.rms, cf.after.rms, cf.leave_one_out.rms,
                c.run.pass ? "PASS" : "FAIL", c.run.limit_units.value_or(0),
                c.default_limit ? ", touchcal's default" : ""));
  }

  const bool fail = f.verdict == Verdict::fail;
  const bool none = f.verdict == Verdict::undecided;
  p.colour(fail ? fail_colour : none ? undecided_colour : pass_colour);
  // "NO VERDICT" is longer than PASS or FAIL, so it is set smaller to keep clear of the lines on
  // the left.
  p.font(none ? 30 : 44, true);
  p.text(page_width - margin, margin + 42, fail ? "FAIL" : none ? "NO VERDICT" : "PASS", 1);
  p.colour(black);
  p.font(8.5);
  p.text(page_width - margin, margin + 60,
         f.worst_stroke > 0 ? "worst: " + worst_text(s, f) : f.verdict_reason, 1);
  // Without a worst stroke the reason already stands on the line above. With one, it gets a line
  // of its own unless the session passed.
  if (f.worst_stroke > 0 && !f.verdict_reason.empty() && f.verdict != Verdict::pass)
    p.text(page_width - margin, margin + 72, f.verdict_reason, 1);
  p.line_width(0.6);
  p.colour(grey);
  cairo_move_to(p.cr(), margin, margin + 96);
  cairo_line_to(p.cr(), page_width - margin, margin + 96);
  cairo_stroke(p.cr());
}

// The strokes over the outline of the coordinate range, in the box (x, y, w, h).
void panel(Painter& p, const Session& s, const Figures& f, double x, double y, double w, double h) {
  // A range of zero or less would make the scale meaningless, so 4096 is used instead.
  const double x_range = s.controller.x_range > 0 ? s.controller.x_range : 4096;
  const double y_range = s.controller.y_range > 0 ? s.controller.y_range : 4096;
  // One scale for both axes keeps the strokes' shape; the smaller one wins so that both fit. The
  // 30 points kept back hold the title above and the legend below. For 1024 x 1024 in a box of 330
  // x 330, min(0.322, 0.293) gives an outline of 300 x 300.
  const double scale = std::min(w / x_range, (h - 30) / y_range);
  const double pw = x_range * scale;
  const double ph = y_range * scale;
  const double px = x;
  const double py = y + 14;
  p.colour(black);
  p.font(10, true);
  p.text(x, y + 8, format("Strokes (%d)", f.stroke_count));
  p.line_width(0.8);
  p.colour(grey);
  p.rectangle(px, py, pw, ph, false);

  cairo_t* cr = p.cr();
  // The clip keeps samples beyond the range from running over the rest of the page. The matching
  // restore also brings back the line width, joins and caps, so the round ends apply to the
  // strokes only.
  cairo_save(cr);
  cairo_rectangle(cr, px, py, pw, ph);
  cairo_clip(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Undecided first, failing last, so that a failure is never hidden under a pass.
  for (Verdict pass : {Verdict::undecided, Verdict::pass, Verdict::fail}) {
    // Without a map the outline stays empty, but the marks, labels and legend are still drawn.
    if (!f.sketch.map) break;
    p.colour(colour_of(pass));
    p.line_width(pass == Verdict::fail ? 1.1 : 0.8);
    f.sketch.map->for_each_path(pass, [&](const StrokeMap::Point* points, size_t n) {
      for (size_t i = 0; i < n; ++i) {
        const double sx = px + points[i].x * scale;
        const double sy = py + points[i].y * scale;
        if (i == 0) {
          cairo_move_to(cr, sx, sy);
        } else {
          cairo_line_to(cr, sx, sy);
        }
      }
      // A path of one point has no segment and would draw nothing; this tiny one, with its round
      // caps, shows as a dot.
      if (n == 1) cairo_rel_line_to(cr, 0.01, 0);
      cairo_stroke(cr);
    });
  }
  cairo_restore(cr);

  // The worst deviation of each failing stroke, marked (or, for one that failed at the direction
  // decision, that sample). The worst ones are labelled with the stroke's number and its
  // deviation or the decision, each label where it overlaps no other.
  std::vector<const StrokeRecord*> failing;
  // A stroke without a worst sample has nothing to mark. The pointers lead into the figures, which
  // outlive this function, and keep the order of worst_failing, which decides who is labelled
  // first.
  for (const StrokeRecord& st : f.sketch.worst_failing)
    if (st.linear.worst_sample > 0) failing.push_back(&st);
  struct Box {
    double x0, y0, x1, y1;
  };
  std::vector<Box> placed;
  // Many failing strokes: smaller marks, so that the strokes still show between them.
  const double mark = failing.size() > 60 ? 1.4 : 2.8;
  p.colour(fail_colour);
  p.line_width(0.8);
  for (const StrokeRecord* st : failing) {
    const Sample& at = st->marked;
    // cairo_arc would otherwise draw a line to the circle from a current point that earlier
    // drawing may have left.
    cairo_new_sub_path(cr);
    cairo_arc(cr, px + at.x * scale, py + at.y * scale, mark, 0, 2 * M_PI);
    cairo_stroke(cr);
  }
  // A label beside (sx, sy) where it overlaps no other and stays inside the panel.
  const auto place = [&](const std::string& label, double sx, double sy, Colour colour) {
    const double tw = p.width_of(label);
    const double th = 6.5;
    // Offsets of the baseline's start from the point, tried in order: right above, right below,
    // left above, left below. The left ones step back by the label's width, so the label's font
    // must be set before the call.
    const double spots[4][2] = {{4, -4}, {4, th + 3}, {-4 - tw, -4}, {-4 - tw, th + 3}};
    for (const auto& spot : spots) {
      Box box{sx + spot[0], sy + spot[1] - th, sx + spot[0] + tw, sy + spot[1] + 1};
      if (box.x0 < px || box.x1 > px + pw || box.y0 < py || box.y1 > py + ph) continue;
      // Two boxes overlap when they do so on both axes; boxes that only touch at an edge are
      // allowed.
      const bool clash = std::any_of(placed.begin(), placed.end(), [&](const Box& o) {
        return box.x0 < o.x1 && o.x0 < box.x1 && box.y0 < o.y1 && o.y0 < box.y1;
      });
      if (clash) continue;
      placed.push_back(box);
      // A white patch, half a point wider than the box on each side, keeps the label readable over
      // the strokes.
      p.colour({1, 1, 1});
      cairo_rectangle(cr, box.x0 - 0.5, box.y0 - 0.5, tw + 1, th + 2);
      cairo_fill(cr);
      p.colour(colour);
      p.text(box.x0, box.y1 - 1, label);
      return true;
    }
    // With no free spot the label is dropped; the stroke's mark is still there.
    return false;
  };
  int labelled = 0;
  p.font(6.5, true);
  for (const StrokeRecord* st : failing) {
    if (labelled >= max_labels) break;
    const LinearResult& r = st->linear;
    const Sample& at = st->marked;
    const std::string label =
        r.failed_at_decision
            ? format("#%d: direction not decided at sample %d", st->index, r.first_failing_sample)
            : format("#%d: %d > %d", st->index, r.max_deviation, r.tolerance);
    // Only labels that found a place count towards max_labels, so when one is dropped a later
    // stroke gets its turn.
    labelled += place(label, px + at.x * scale, py + at.y * scale, black);
  }
  // A few strokes: each one's number at its touch-down, to find it in the table.
  if (static_cast<size_t>(f.stroke_count) <= max_numbered) {
    // These numbers come after the failure labels and share the list of placed boxes, so in a
    // crowd the failure labels win.
    p.font(6);
    for (const StrokeRecord& st : f.sketch.first) {
      const Sample& at = st.touch_down;
      place(format("%d", st.index), px + at.x * scale, py + at.y * scale, grey);
    }
  }

  // Legend.
  p.font(8);
  double lx = px;
  const double ly = py + ph + 12;
  for (Verdict v : {Verdict::pass, Verdict::fail, Verdict::undecided}) {
    p.colour(colour_of(v));
    p.rectangle(lx, ly - 6, 12, 3, true);
    p.colour(black);
    p.text(lx + 16, ly, name_of(v));
    lx += 70;
  }
  p.colour(grey);
  p.text(px + pw, ly, format("range %d x %d", static_cast<int>(x_range), static_cast<int>(y_range)),
         1);
}

void coverage(Painter& p, const Figures& f, double x, double y, double size) {
  p.colour(black);
  p.font(10, true);
  p.text(x, y + 8, format("Coverage %.1f %%", 100 * f.coverage.fraction));
  const double top = y + 14;
  const double cell = size / coverage_cells;
  // Starting at 1 keeps the logarithm below from dividing by zero when no cell was touched.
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
  // Only the inner lines are drawn here, as one path with a single stroke; the frame follows in a
  // darker grey.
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
}

// Report intervals in 2 ms bins up to 50 ms, and one bin for everything longer.
void histogram(Painter& p, const Figures& f, double x, double y, double w, double h) {
  constexpr int bins = 26;
  constexpr int64_t bin_us = 2000;
  uint64_t count[bins] = {};
  uint64_t total = 0;
  for (const auto& [interval, n] : f.intervals.counts()) {
    // Bins 0 to 24 take 2 ms each and the last takes the rest: 10,000 us falls in bin 5, while
    // 50,000 us and 300,000 us both fall in bin 25. Counts are added up because many distinct
    // intervals share a bin.
    count[std::min<int64_t>(bins - 1, interval / bin_us)] += n;
    total += n;
  }
  p.colour(black);
  p.font(10, true);
  p.text(x, y + 8, "Report intervals");
  p.font(8);
  p.colour(grey);
  p.text(x + w, y + 8, format("%llu", static_cast<unsigned long long>(total)), 1);
  const double top = y + 16;
  const double bottom = top + h;
  uint64_t most = 1;
  for (uint64_t n : count) most = std::max(most, n);
  const double bar = w / bins;
  p.colour(coverage_colour);
  for (int i = 0; i < bins; ++i) {
    if (count[i] == 0) continue;
    // Heights are relative to the fullest bin, with a minimum of 0.8 points so that a single long
    // interval among thousands is still seen. The last bin is drawn in the failure colour.
    const double bh = std::max(0.8, h * static_cast<double>(count[i]) / static_cast<double>(most));
    p.colour(i == bins - 1 ? fail_colour : coverage_colour);
    p.rectangle(x + i * bar + 0.4, bottom - bh, bar - 0.8, bh, true);
  }
  p.line_width(0.6);
  p.colour(grey);
  cairo_move_to(p.cr(), x, bottom);
  cairo_line_to(p.cr(), x + w, bottom);
  cairo_stroke(p.cr());
  p.font(7);
  p.colour(black);
  p.text(x, bottom + 9, "0");
  // Five bins make 10 ms, so each label is centred on the left edge of the bin that starts at its
  // value.
  p.text(x + 5 * bar, bottom + 9, "10", 0.5);
  p.text(x + 10 * bar, bottom + 9, "20", 0.5);
  p.text(x + 15 * bar, bottom + 9, "30", 0.5);
  p.text(x + 20 * bar, bottom + 9, "40", 0.5);
  p.text(x + 25 * bar, bottom + 9, "50+ ms", 0.5);
}

// The session in a few lines: the strokes' verdicts, the report rate, the holds, the wire.
void summary(Painter& p, const Session& s, const Figures& f, double x, double y) {
  const Wire& w = s.wire;
  // Figures that may be absent have a wording of their own: no median gives "no report intervals",
  // and no jitter leaves just the number of holds.
  const std::string lines[] = {
      format("%d pass, %d fail, %d undecided", f.passing, f.failing, f.undecided),
      f.median_rate_hz ? format("rate: median %.1f Hz, min %.1f Hz", *f.median_rate_hz,
                                f.minimum_rate_hz.value_or(0))
                       : std::string("rate: no report intervals"),
      f.worst_jitter
          ? format("%d %s, jitter up to %.1f (rms %.1f)", f.holds, f.holds == 1 ? "hold" : "holds",
                   f.worst_jitter->max, f.worst_jitter->rms)
          : format("%d %s", f.holds, f.holds == 1 ? "hold" : "holds"),
      format("wire: %llu bytes, %llu reports,", static_cast<unsigned long long>(w.bytes),
             static_cast<unsigned long long>(w.reports)),
      format("%llu relative, %llu clear, %llu stray, %llu lost",
             static_cast<unsigned long long>(w.relative),
             static_cast<unsigned long long>(w.clear_commands),
             static_cast<unsigned long long>(w.stray), static_cast<unsigned long long>(w.lost)),
  };
  p.colour(black);
  p.font(10, true);
  p.text(x, y, "Session");
  p.font(7.5);
  for (const std::string& line : lines) {
    y += 10;
    p.text(x, y, line);
  }
}

// The strokes table: every stroke when they fit, else the failing ones first and a line that
// says how many more the JSON report holds.
void table(Painter& p, const Figures& f, double y) {
  p.colour(black);
  p.font(10, true);
  p.text(margin, y, "Strokes");
  const double row_height = 9.6;
  const double bottom = page_height - margin - 14;
  // The rows that fit between the headings and the footer, less one. With y at 500 as draw passes
  // it, (791.89 - 514) / 9.6 is 28 whole rows, so 27 are used.
  const int rows = static_cast<int>((bottom - (y + 14)) / row_height) - 1;
  // The failing strokes first, the worst of them first, then the others in order.
  std::vector<const StrokeRecord*> shown;
  for (const StrokeRecord& st : f.sketch.worst_failing) shown.push_back(&st);
  for (const StrokeRecord& st : f.sketch.first_not_failing) shown.push_back(&st);
  const bool cut = f.stroke_count > rows;
  // One row is given up for the closing line: 27 strokes are all shown, but of 28 only 26 are,
  // followed by "... and 2 more strokes". The cut must come before the sort, while the failing
  // strokes still stand in front.
  if (cut && static_cast<int>(shown.size()) > rows - 1) shown.resize(static_cast<size_t>(rows - 1));
  // The order so far only chose who stays; the table itself reads by stroke number.
  std::sort(shown.begin(), shown.end(),
            [](const StrokeRecord* a, const StrokeRecord* b) { return a->index < b->index; });

  // Right edges of the numbers, left edges of the words, in a fixed-width face.
  const double columns[] = {margin + 18,  margin + 63,  margin + 93,  margin + 133,
                            margin + 140, margin + 172, margin + 226, margin + 234,
                            margin + 340, margin + 420, margin + 450, page_width - margin};
  const char* heads[] = {"#",       "start s", "ms",       "samples",          "mode", "dir",
                         "dev/tol", "linear",  "straight", "rate min/med/max", "gaps", "jitter"};
  // Same meaning as in Painter::text. These entries, the edges and the headings run in step with
  // the twelve cells of a row, so a new column must go into all four.
  const double align[] = {1, 1, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1};
  double row_y = y + 14;
  p.font(7.5, true);
  cairo_select_font_face(p.cr(), "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  for (int c = 0; c < 12; ++c) p.text(columns[c], row_y, heads[c], align[c]);
  p.mono(7.5);
  for (const StrokeRecord* shown_stroke : shown) {
    row_y += row_height;
    const StrokeRecord& st = *shown_stroke;
    const StrokeFigures& fi = st.figures;
    const LinearResult& r = st.linear;
    // A stroke without a direction has no tolerance to compare with, so it shows "-", as do
    // figures that could not be computed.
    const std::string cells[12] = {
        format("%d", st.index),
        format("%.3f", static_cast<double>(st.start_us) / 1e6),
        format("%.0f", static_cast<double>(st.end_us - st.start_us) / 1e3),
        format("%u", st.samples),
        name_of(st.mode),
        r.direction == Direction::none         ? "-"
        : r.direction == Direction::horizontal ? "h"
                                               : "v",
        r.direction == Direction::none ? "-" : format("%d/%d", r.max_deviation, r.tolerance),
        r.verdict == Verdict::fail ? format("fail at %d", r.first_failing_sample)
                                   : name_of(r.verdict),
        fi.straightness ? format("%.1f/%.1f", fi.straightness->max, fi.straightness->rms) : "-",
        fi.rate_hz ? format("%.0f/%.0f/%.0f", fi.rate_hz->min, fi.rate_hz->median, fi.rate_hz->max)
                   : "-",
        format("%d", fi.gaps),
        fi.jitter ? format("%.1f/%.1f", fi.jitter->max, fi.jitter->rms) : "-"};
    p.colour(r.verdict == Verdict::fail ? fail_colour : black);
    for (int c = 0; c < 12; ++c) {
      // In a failing row only the first four cells, number to samples, are red; the rest go back
      // to black.
      if (c == 4) p.colour(black);
      p.text(columns[c], row_y, cells[c], align[c]);
    }
  }
  if (cut) {
    // Failing strokes that did not fit: the session's total less those in the table.
    int failing_left = f.failing;
    for (const StrokeRecord* st : shown) failing_left -= st->linear.verdict == Verdict::fail;
    row_y += row_height;
    p.font(7.5);
    p.colour(grey);
    p.text(margin, row_y,
           format("... and %zu more strokes, %d of them failing: the JSON report holds them all",
                  static_cast<size_t>(f.stroke_count) - shown.size(), failing_left));
  }
  if (f.stroke_count == 0) {
    p.font(8);
    p.colour(grey);
    p.text(margin, row_y + row_height, "no strokes in this capture");
  }
}

void draw(cairo_t* cr, const std::string& name, const Session& s, const Figures& f) {
  Painter p(cr);
  // The white ground comes first because it covers whatever is already there; without it an SVG
  // would be transparent.
  p.colour({1, 1, 1});
  p.rectangle(0, 0, page_width, page_height, true);
  header(p, name, s, f);
  const double top = margin + 108;
  // The right-hand column is 150 points wide and ends at the margin, at x = 409.28; the panel ends
  // at 36 + 330 = 366. The offsets below are fixed too, so a block that grows taller runs into the
  // next one.
  const double column = page_width - margin - 150;
  panel(p, s, f, margin, top, 330, 330);
  coverage(p, f, column, top, 150);
  histogram(p, f, column, top + 186, 150, 50);
  summary(p, s, f, column, top + 284);
  table(p, f, top + 356);
  p.font(7);
  p.colour(grey);
  p.text(margin, page_height - margin + 4,
         "Linear test: once a stroke runs exactly horizontally or vertically, a sample that strays "
         "by more than V (horizontal) or H (vertical) fails it.");
  p.text(page_width - margin, page_height - margin + 14, "touchreport " TB_VERSION, 1);
}

// cairo calls this with each piece of output; the closure is the string that collects them.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Page render_page(PageFormat format, const std::string& capture_name, const Session& session,
                 const Figures& figures) {
  Page page;
  // The surface keeps the address of page.bytes, so page must stay in place until the surface is
  // finished.
  cairo_surface_t* surface =
      format == PageFormat::pdf
          ? cairo_pdf_surface_create_for_stream(append, &page.bytes, page_width, page_height)
          : cairo_svg_surface_create_for_stream(append, &page.bytes, page_width, page_height);
  if (format == PageFormat::pdf) {
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Touch controller report");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "touchreport " TB_VERSION);
  }
  cairo_t* cr = cairo_create(surface);
  draw(cr, capture_name, session, figures);
  cairo_show_page(cr);
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing writes out what cairo still holds, the end of the document included, so the bytes
  // are complete only after this. The surface's status is read afterwards to catch a failure in
  // that last part, and before the surface is destroyed.
  cairo_surface_finish(surface);
  const cairo_status_t finished = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  // cairo and fontconfig keep their font caches for the life of the process; nothing is drawn
  // after the page, so they are given back (and a leak checker sees no leak).
  cairo_debug_reset_static_data();
  // Comes after cairo's reset, since cairo's font caches hold fontconfig objects.
  FcFini();
  // A drawing error is reported ahead of one from finishing, as it came first.
  const cairo_status_t status = drawn != CAIRO_STATUS_SUCCESS ? drawn : finished;
  if (status != CAIRO_STATUS_SUCCESS) {
    // A half-written document must not pass for a report, so the caller gets either bytes or an
    // error.
    page.bytes.clear();
    page.error = cairo_status_to_string(status);
  }
  return page;
}

}  // namespace report
