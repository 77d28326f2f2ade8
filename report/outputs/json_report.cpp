/*
 * Turns a session and its figures into one indented JSON document. report_json builds everything
 * but the strokes as a tree, with small builders for the sections, and text_of turns it into text.
 * write_json_report then cuts that text at the empty strokes array and writes the strokes there,
 * each built by stroke_json as the log hands it back, so that memory holds one stroke's JSON at a
 * time. The builders share a convention: a figure that does not apply is null and its key stays.
 * The cut relies on the exact layout text_of gives, so the two must change together.
 */
#include "report/outputs/json_report.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "report/figures/criteria.h"

namespace report {

namespace {

using nlohmann::json;

// Figures to a thousandth: finer than any controller reports. Divided by the whole number of
// steps, so that the double is the one nearest the decimal (8.463, not 8.463000000000001).
double rounded(double v, double steps_per_unit = 1000) {
  // 8.46349 becomes 8463.49, then 8463, then 8.463. A caller passes more steps where thousandths
  // are too coarse, as for the mm per unit.
  return std::round(v * steps_per_unit) / steps_per_unit;
}

// An empty string means "not known" here, so a reader of the report sees null and never "".
json or_null(const std::string& text) {
  return text.empty() ? json(nullptr) : json(text);
}

// A figure in mm, to a thousandth, or null when the panel's size is not known.
json mm_or_null(const std::optional<double>& mm) {
  return mm ? json(rounded(*mm)) : json(nullptr);
}

// Builds one element of the strokes array. The optional blocks start as null and are replaced
// further down when the stroke has them, so a stroke has the same keys whether or not it was long
// or steady enough to be measured.
json stroke_json(const Session& session, const StrokeRecord& s) {
  const StrokeFigures& f = s.figures;
  const LinearResult& r = s.linear;
  // Without a direction there is nothing to measure a deviation from, so the deviation, the
  // tolerance and their mm go out as null, not as a misleading 0.
  const bool decided = r.direction != Direction::none;
  // The Linear test's figures, each pair consistent: a first failing sample and the kind of
  // that failure (of a stroke not judged too, whose figures are given all the same); a worst
  // sample where there is a deviation.
  const bool failed = r.first_failing_sample > 0;
  // Sample numbers above 0 are real and 0 stands for none. A first failing sample of 7 with
  // failed_at_decision unset gives 7 and "deviation"; a 0 gives null for both. A stroke that
  // failed at the decision can have a failure while its deviation is null.
  json linear = {
      {"direction", name_of(r.direction)},
      {"max_deviation", decided ? json(r.max_deviation) : json(nullptr)},
      {"tolerance", decided ? json(r.tolerance) : json(nullptr)},
      {"verdict", name_of(r.verdict)},
      {"first_failing_sample", failed ? json(r.first_failing_sample) : json(nullptr)},
      {"worst_sample", decided && r.worst_sample > 0 ? json(r.worst_sample) : json(nullptr)},
      {"failure", !failed                ? json(nullptr)
                  : r.failed_at_decision ? json("direction")
                                         : json("deviation")},
      {"max_deviation_mm", decided ? mm_or_null(f.deviation_mm) : json(nullptr)},
      {"tolerance_mm", decided ? mm_or_null(f.tolerance_mm) : json(nullptr)},
  };
  // The JSON library keeps an object's keys sorted, so the order of these entries does not show in
  // the output. Times are whole microseconds; the duration is derived here from end and start.
  json out = {
      {"index", s.index},
      {"start_us", s.start_us},
      {"start_utc", or_null(wall_clock(session, s.start_us))},
      {"duration_us", s.end_us - s.start_us},
      {"samples", s.samples},
      {"released", s.released},
      {"mode", name_of(s.mode)},
      {"mode_changed", s.mode_changed},
      {"connection", s.connection > 0 ? json(s.connection) : json(nullptr)},
      {"judged", s.judged},
      {"hold", f.hold},
      {"linear", linear},
      {"straightness", nullptr},
      {"rate_hz", nullptr},
      {"report_rate",
       {{"lowest_hz", f.window_rate_hz ? json(*f.window_rate_hz) : json(nullptr)},
        {"window_us", rate_window_us},
        {"left_out",
         f.rate_left_out == RateLeftOut::none ? json(nullptr) : json(name_of(f.rate_left_out))}}},
      {"gaps", f.gaps},
      {"jumps", f.jumps},
      {"jitter", nullptr},
  };
  // The mm figures have their own test, since straightness can be known in units while the panel's
  // size is not. The angle is null unless has_angle says it was found.
  if (f.straightness) {
    out["straightness"] = {
        {"max", rounded(f.straightness->max)},
        {"rms", rounded(f.straightness->rms)},
        {"angle_deg",
         f.straightness->has_angle ? json(rounded(f.straightness->angle_deg)) : json(nullptr)},
        {"max_mm", f.straightness_mm ? json(rounded(f.straightness_mm->max)) : json(nullptr)},
        {"rms_mm", f.straightness_mm ? json(rounded(f.straightness_mm->rms)) : json(nullptr)}};
  }
  if (f.rate_hz) {
    out["rate_hz"] = {{"min", rounded(f.rate_hz->min)},
                      {"median", rounded(f.rate_hz->median)},
                      {"max", rounded(f.rate_hz->max)}};
  }
  if (f.jitter) {
    out["jitter"] = {{"max", rounded(f.jitter->max)},
                     {"rms", rounded(f.jitter->rms)},
                     {"max_mm", f.jitter_mm ? json(rounded(f.jitter_mm->max)) : json(nullptr)},
                     {"rms_mm", f.jitter_mm ? json(rounded(f.jitter_mm->rms)) : json(nullptr)}};
  }
  return out;
}

// Names from the capture and the command line may hold any bytes: what is not UTF-8 is
// written as U+FFFD.
std::string text_of(const json& j) {
  // With the library's default handler, dump would throw on bytes that are not UTF-8. The indent
  // of 2 is also what write_json_report searches by and indents the strokes to match.
  return j.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace

namespace {

// "2.35"
json version_json(bool answered, int major, int minor) {
  // The minor number is not padded: 2 and 5 give "2.5", 2 and 35 give "2.35".
  return answered ? json(std::to_string(major) + "." + std::to_string(minor)) : json(nullptr);
}

// Port 0 is COM1; any other number comes out as COM2.
json port_json(int port) {
  return port == 0 ? "COM1" : "COM2";
}

json controller_json(const Controller& c) {
  // Nothing found makes the whole controller null, not an object with zero ranges.
  if (!c.found) return nullptr;
  return {
      {"port", port_json(c.port)},
      {"version", version_json(c.has_version, c.version_major, c.version_minor)},
      {"x_range", c.x_range},
      {"y_range", c.y_range},
  };
}

json attempts_json(const Session& session) {
  // Made an array from the start, so that a session without attempts gives [] and not null.
  json attempts = json::array();
  for (const ConnectionAttempt& a : session.attempts) {
    // Port, version, ranges and found_us mean something only for an attempt that found the
    // controller; for other outcomes they are null whatever the record holds. An end_us of 0 means
    // no end was recorded.
    const bool found = a.outcome == ConnectionAttempt::Outcome::found;
    attempts.push_back({
        {"index", a.index},
        {"start_us", a.start_us},
        {"outcome", name_of(a.outcome)},
        {"port", found ? port_json(a.port) : json(nullptr)},
        {"version", version_json(found && a.version_answered, a.version_major, a.version_minor)},
        {"x_range", found ? json(a.x_range) : json(nullptr)},
        {"y_range", found ? json(a.y_range) : json(nullptr)},
        {"found_us", found ? json(a.found_us) : json(nullptr)},
        {"end_us", a.end_us > 0 ? json(a.end_us) : json(nullptr)},
        {"reset", a.reset},
    });
  }
  return attempts;
}

json tolerances_json(const Session& session) {
  json typed = json::array();
  // The axis is a single char, which the library would store as its number ('H' as 72); the
  // one-character string keeps it a letter.
  for (const Session::ToleranceChange& t : session.tolerance_changes)
    typed.push_back({{"time_us", t.time_us}, {"axis", std::string(1, t.axis)}, {"value", t.value}});
  return {{"h", session.h_tolerance},
          {"v", session.v_tolerance},
          {"source", name_of(session.tolerance_source)},
          {"typed", typed}};
}

// The scale goes out to a millionth because it is a small fraction: 304 mm over 4096 units is
// 0.07421875, written 0.074219. At a thousandth it would be 0.074, nearly 1 mm off across the
// range.
json panel_json(const Session& session, const std::optional<MmScale>& scale) {
  if (!session.panel_size) return nullptr;
  return {
      {"width_mm", rounded(session.panel_size->width_mm)},
      {"height_mm", rounded(session.panel_size->height_mm)},
      {"source", name_of(session.panel_source)},
      {"mm_per_unit",
       scale ? json{{"x", rounded(scale->x, 1e6)}, {"y", rounded(scale->y, 1e6)}} : json(nullptr)},
  };
}

// A criterion's measured value as it was judged: a distance to 0.01 mm, a rate to 0.01 Hz.
json measured_json(const CriterionResult& c) {
  return c.measured ? json(rounded(*c.measured)) : json(nullptr);
}

json criteria_json(const Figures& figures) {
  // An empty name means that no suite of criteria was applied, and the section is null.
  if (figures.criteria_name.empty()) return nullptr;
  json items = json::array();
  for (const CriterionResult& c : figures.criteria) {
    // Of measured and not_measured one is filled and the other null, so a missing value comes with
    // its reason. A window_us above 0 marks a criterion counted over a window; left_out is given
    // only for those, so a 0 there is a real count.
    items.push_back({
        {"name", c.name},
        {"key", c.key},
        {"limit", c.limit},
        {"at_least", c.at_least},
        {"unit", c.unit},
        {"measured", measured_json(c)},
        {"stroke", c.stroke > 0 ? json(c.stroke) : json(nullptr)},
        {"hold", c.hold_duration_us > 0
                     ? json{{"samples", c.hold_samples}, {"duration_us", c.hold_duration_us}}
                     : json(nullptr)},
        {"window_us", c.window_us > 0 ? json(c.window_us) : json(nullptr)},
        {"left_out", c.window_us > 0 ? json(c.left_out) : json(nullptr)},
        {"not_measured", c.measured ? json(nullptr) : json(c.why_not_measured)},
        {"verdict", name_of(c.verdict)},
    });
  }
  return {{"name", figures.criteria_name}, {"hold_us", figures.measures.hold_us}, {"items", items}};
}

// The session's report rate, as the criteria count it.
json report_rate_json(const Figures& figures) {
  const Measures& m = figures.measures;
  // Rate and stroke stand or fall together: without a value the stroke number would point at
  // nothing.
  const auto lowest = [](const Measured& v) {
    return v.value ? json{{"lowest_hz", *v.value}, {"stroke", v.stroke}} : json(nullptr);
  };
  return {{"window_us", rate_window_us},
          {"hold_us", m.hold_us},
          {"moving", lowest(m.moving_rate_hz)},
          {"stationary", lowest(m.stationary_rate_hz)},
          {"left_out", m.rate_left_out}};
}

json capture_json(const std::string& capture_name, const Session& session) {
  return {{"file", or_null(capture_name)},
          {"version", session.format_version},
          {"program", or_null(session.program)},
          {"started", or_null(session.started)},
          {"video", or_null(session.video)},
          {"duration_us", session.duration_us},
          {"sha256", or_null(session.capture_sha256)}};
}

json coverage_json(const Figures& figures) {
  json grid = json::array();
  for (const auto& row : figures.coverage.grid) grid.push_back(row);
  // The fraction keeps four decimals, a hundredth of a percent: 0.14453 is written 0.1445.
  return {{"grid", grid},
          {"cells_covered", figures.coverage.covered},
          {"fraction", rounded(figures.coverage.fraction, 10000)}};
}

json wire_json(const Session& session, const Figures& figures,
               const std::optional<MmScale>& scale) {
  // What the jumps are counted against: mm on the glass, or a share of the larger range.
  const int larger_range = std::max(session.controller.x_range, session.controller.y_range) > 0
                               ? std::max(session.controller.x_range, session.controller.y_range)
                               : 4096;
  // Whether there is a scale decides which jump limit is given: jump_over_mm with one,
  // jump_over_units without, the other being null. With neither range above 0, the units are
  // worked out from 4096.
  const Wire& w = session.wire;
  return {{"bytes", w.bytes},
          {"reports", w.reports},
          {"replies", w.replies},
          {"relative", w.relative},
          {"clear_commands", w.clear_commands},
          {"stray", w.stray},
          {"lost", w.lost},
          {"ring_dropped", w.ring_dropped},
          {"cut_reports", w.cut_reports},
          {"resynchronised", w.resynchronised},
          {"out_of_range", w.out_of_range},
          {"jumps", figures.jumps},
          {"jump_pace_factor", jump_pace_factor},
          {"jump_over_mm", scale ? json(jump_mm) : json(nullptr)},
          {"jump_over_units", scale ? json(nullptr) : json(rounded(jump_fraction * larger_range))}};
}

// touchcal's figures, in touchcal's own JSON (the same writer), beside where the limit came
// from (default_limit: touchcal's default was assumed, the capture holding no limit) and
// whether every target was taken.
json calibration_json(const CalibrationReport& c) {
  // touchcal's text is parsed again so that it nests as an object; put in as it is, it would
  // become one long quoted string.
  return {{"touchcal", json::parse(panel::json_text(c.run, c.figures))},
          {"limit_source", name_of(c.limit_source)},
          {"default_limit", c.limit_source == LimitSource::assumed},
          {"complete", c.complete}};
}

// The whole report but its strokes, which it holds as an empty array.
json report_json(const std::string& capture_name, const Session& session, const Figures& figures) {
  // Worked out once and handed to both the panel and the wire sections, so that they agree on
  // whether mm are known.
  const std::optional<MmScale> scale = mm_scale(session);
  const Identity& id = session.identity;
  // The strokes entry must stay an empty array, even though the session has strokes:
  // write_json_report looks for its text to find where they go.
  json out = {
      {"format", json_format},
      {"capture", capture_json(capture_name, session)},
      {"panel", panel_json(session, scale)},
      {"criteria", criteria_json(figures)},
      {"identity",
       {{"serial", or_null(id.serial)},
        {"operator", or_null(id.operator_name)},
        {"note", or_null(id.note)}}},
      {"controller", controller_json(session.controller)},
      {"connections", attempts_json(session)},
      {"tolerances", tolerances_json(session)},
      {"strokes", json::array()},
      {"coverage", coverage_json(figures)},
      {"report_rate", report_rate_json(figures)},
      {"wire", wire_json(session, figures, scale)},
      {"verdict", figures.verdict == Verdict::undecided ? "none" : name_of(figures.verdict)},
      {"verdict_reason", or_null(figures.verdict_reason)},
      {"not_judged", figures.not_judged},
      {"worst_stroke", figures.worst_stroke > 0 ? json(figures.worst_stroke) : json(nullptr)},
  };
  // Unlike the other sections, this key is absent, not null, when the session has no calibration.
  if (session.calibration) out["calibration"] = calibration_json(*session.calibration);
  return out;
}

}  // namespace

bool write_json_report(const std::string& capture_name, const Session& session,
                       const Figures& figures, const std::function<bool(std::string_view)>& write) {
  // The whole document but its strokes, which are written into it one at a time as the log
  // gives them back, indented as they would be in place.
  const std::string whole = text_of(report_json(capture_name, session, figures));
  // The line break and exactly two spaces match only the top-level key: nested keys are indented
  // further, and a line break inside a string value is written as an escape.
  const std::string strokes_key = "\n  \"strokes\": []";
  const size_t at = whole.find(strokes_key);
  // With no strokes to put in, the document is already complete with its empty array.
  if (at == std::string::npos || !figures.log || figures.log->size() == 0)
    return write(whole) && write("\n");
  // The key text is 16 characters long, so a match at 100 puts the ']' at 115. The first piece
  // ends just after the '[' and the last begins with the ']'.
  const size_t open = at + strokes_key.size() - 1;  // the ']'
  bool written = write(std::string_view(whole).substr(0, open));
  bool first = true;
  std::string piece;
  const bool read = figures.log->for_each([&](const StrokeRecord& s) {
    // The callback has no way to stop the walk, so after a failed write the remaining strokes are
    // passed over unwritten.
    if (!written) return;
    // The comma goes before each stroke but the first, so none trails after the last.
    piece = first ? "\n" : ",\n";
    first = false;
    const std::string text = text_of(stroke_json(session, s));
    piece += "    ";
    // The stroke was laid out as if it stood alone at the left edge; four spaces on each line move
    // it to the depth of an array element. Line breaks in its strings are escaped, so each '\n'
    // found here is one of layout.
    for (const char c : text) {
      piece += c;
      if (c == '\n') piece += "    ";
    }
    written = write(piece);
  });
  // After a failure the closing part is not written, and what went out before stays with the
  // caller as an incomplete document.
  return written && read && write("\n  ") && write(std::string_view(whole).substr(open)) &&
         write("\n");
}

std::string json_report(const std::string& capture_name, const Session& session,
                        const Figures& figures) {
  std::string out;
  // The pieces are appended in the order they come; the lambda always returns true, so no piece
  // counts as unwritten.
  write_json_report(capture_name, session, figures, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

}  // namespace report
