/*
 * Turns a set of limits into one pass, fail or not-measured result per check. The limits come from
 * load_criteria(), either the built-in set or a file read by parse_criteria(). measure() goes
 * through the stroke records once, keeps the extreme figure of each kind with the stroke it came
 * from, and adds touchcal's accuracy. judge_criteria() then runs the validators table against
 * figures.measures, which must be filled beforehand: it does not call measure() itself. Key and
 * Validator name a limit by a pointer to a Criteria member, so a new criterion needs an entry in
 * both tables.
 */
#include "report/figures/criteria.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "panel/numbers.h"
#include "platform/files.h"

namespace report {

namespace {

// The word that begins a line of a criteria file, and the limit it sets. parse_criteria() compares
// whole words, so "linearity" does not match "linearity-edge".
struct Key {
  const char* key;
  std::optional<double> Criteria::*limit;
};
constexpr Key keys[] = {
    {"jitter", &Criteria::jitter_mm},
    {"linearity", &Criteria::linearity_mm},
    {"linearity-edge", &Criteria::linearity_edge_mm},
    {"rate", &Criteria::min_rate_hz},
    {"edge-reach", &Criteria::edge_reach_mm},
    {"jump", &Criteria::jump_mm},
    {"accuracy", &Criteria::accuracy_mm},
};

constexpr size_t max_criteria_bytes = size_t{64} << 10;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

Criteria hid_criteria() {
  Criteria c;
  c.name = "hid";
  c.jitter_mm = 0.5;
  c.linearity_mm = 1;
  c.linearity_edge_mm = 2;
  c.min_rate_hz = 60;
  c.edge_reach_mm = 0.5;
  c.jump_mm = 3;
  c.accuracy_mm = 1;
  return c;
}

std::optional<Criteria> parse_criteria(std::string_view text, std::string& error) {
  Criteria out;
  bool any = false;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline: end is then npos, and end + 1 would wrap to 0 and remove
    // nothing, so the loop would not end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (const size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    // Its words: a name and a limit.
    std::string_view words[3];
    // Counts all words but stores the first three at most, so the array is not overrun. "jitter
    // 0.5 mm" counts 3 and is refused further down, where a count of exactly 2 is asked for.
    size_t count = 0;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && is_blank(line[i])) ++i;
      size_t j = i;
      while (j < line.size() && !is_blank(line[j])) ++j;
      if (j > i) {
        if (count < 3) words[count] = line.substr(i, j - i);
        ++count;
      }
      i = j;
    }
    // Blank and comment lines are passed over after being numbered, so the number in an error
    // matches the file.
    if (count == 0) continue;
    const std::string at = "line " + std::to_string(number) + ": ";
    const Key* key = nullptr;
    for (const Key& k : keys)
      if (words[0] == k.key) key = &k;
    if (key == nullptr) {
      error = at +
              "no such criterion; a line is one of jitter, linearity, linearity-edge, "
              "rate, edge-reach, jump or accuracy and its limit, e.g. jitter 0.5";
      return std::nullopt;
    }
    const std::optional<double> limit =
        count == 2 ? panel::parse_decimal(words[1]) : std::optional<double>();
    // !(x > 0) also refuses NaN, which x <= 0 would let through.
    if (!limit || !(*limit > 0) || *limit > 1e6) {
      error = at + std::string(key->key) + " wants one limit above 0, e.g. " + key->key + " " +
              (key->limit == &Criteria::min_rate_hz ? "60" : "0.5");
      return std::nullopt;
    }
    if (out.*(key->limit)) {
      error = at + std::string(key->key) + " is given twice";
      return std::nullopt;
    }
    out.*(key->limit) = limit;
    any = true;
  }
  if (!any) {
    error = "no criterion in it";
    return std::nullopt;
  }
  return out;
}

// "hid" alone is the built-in set and is matched before any file is opened; a file of that name
// needs a path such as ./hid.
std::optional<Criteria> load_criteria(const std::string& name, std::string& error) {
  if (name == "hid") return hid_criteria();
  pc::FileError file_error;
  const int fd = pc::open_regular(name.c_str(), O_RDONLY, 0, file_error);
  if (fd < 0) {
    error = pc::describe(file_error);
    return std::nullopt;
  }
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // errno is read before close(), which may change it.
      error = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(block, static_cast<size_t>(got));
    // Checked after each block, so that text never holds more than the limit and one block of 4096
    // bytes, however long the file.
    if (text.size() > max_criteria_bytes) {
      ::close(fd);
      error = "longer than 64 KiB; not a criteria file";
      return std::nullopt;
    }
  }
  ::close(fd);
  std::optional<Criteria> criteria = parse_criteria(text, error);
  if (criteria) criteria->name = name;
  return criteria;
}

const char* name_of(CriterionVerdict verdict) {
  switch (verdict) {
    case CriterionVerdict::pass:
      return "pass";
    case CriterionVerdict::not_measured:
      return "not measured";
    default:
      return "fail";
  }
}

namespace {

// The larger of a figure measured so far and another, with the stroke it came from.
void larger(Measured& m, const std::optional<double>& value, int stroke) {
  if (value && (!m.value || *value > *m.value)) m = {value, stroke};
}

void smaller(Measured& m, const std::optional<double>& value, int stroke) {
  if (value && (!m.value || *value < *m.value)) m = {value, stroke};
}

// One stroke's part of the measures.
void measure_stroke(Measures& m, const StrokeRecord& r) {
  const StrokeFigures& f = r.figures;
  const int64_t duration = r.end_us - r.start_us;
  const bool long_hold = f.hold && duration >= m.hold_us;
  if (f.hold) {
    ++m.holds;
    larger(m.longest_hold_us, static_cast<double>(duration), r.index);
  }
  if (long_hold) {
    ++m.long_holds;
    // larger() does not say whether it took the value, so a changed stroke index tells it. The
    // sample count and duration are then stored with the figure, and all three describe the same
    // hold.
    const int before = m.jitter_mm.stroke;
    larger(m.jitter_mm, f.jitter_mm ? std::optional(f.jitter_mm->max) : std::nullopt, r.index);
    if (m.jitter_mm.stroke != before) {
      m.jitter_samples = r.samples;
      m.jitter_duration_us = duration;
    }
  }
  if (r.judged && !f.hold) {
    larger(m.linearity_mm, f.linearity_mm, r.index);
    larger(m.linearity_edge_mm, f.linearity_edge_mm, r.index);
  }
  // A stroke with a rate lands in one place at most: counted as left out, in the moving rate, or
  // in the stationary rate. A hold shorter than hold_us is in none of them unless its rate was
  // left out.
  if (f.window_rate_hz) {
    if (f.rate_left_out != RateLeftOut::none) {
      ++m.rate_left_out;
    } else if (!f.hold) {
      smaller(m.moving_rate_hz, f.window_rate_hz, r.index);
    } else if (long_hold) {
      smaller(m.stationary_rate_hz, f.window_rate_hz, r.index);
    }
  }
  if (r.samples >= 2) m.any_steps = true;
  larger(m.jump_mm, f.outstanding_step_mm, r.index);
  if (f.reach_seen) {
    // The first stroke with a reach sets all four extremes and later ones widen them; comparing
    // with the starting values instead could make an unseen coordinate count as reached.
    m.min_x = m.reach_seen ? std::min(m.min_x, f.min_x) : f.min_x;
    m.max_x = m.reach_seen ? std::max(m.max_x, f.max_x) : f.max_x;
    m.min_y = m.reach_seen ? std::min(m.min_y, f.min_y) : f.min_y;
    m.max_y = m.reach_seen ? std::max(m.max_y, f.max_y) : f.max_y;
    m.reach_seen = true;
  }
}

// touchcal's accuracy: its targets' leave-one-out errors on the glass, the 95th percentile.
void measure_accuracy(Measures& m, const Session& session) {
  if (!session.calibration) {
    m.accuracy_why_not = "the capture holds no touchcal calibration";
    return;
  }
  const CalibrationReport& c = *session.calibration;
  if (!c.complete) {
    m.accuracy_why_not = "touchcal's calibration ended before its last target";
  } else if (c.figures.fit.status != panel::FitStatus::fitted) {
    m.accuracy_why_not = "touchcal's points cannot be fitted";
  } else if (!session.panel_size || session.controller.x_range <= 0 ||
             session.controller.y_range <= 0) {
    m.accuracy_why_not = "the panel's size is not known";
  } else {
    const panel::Ranges ranges{session.controller.x_range, session.controller.y_range};
    std::vector<double> errors;
    for (const panel::TargetFigures& t : c.figures.targets)
      errors.push_back(panel::distance_mm(t.leave_one_out, ranges, *session.panel_size));
    const panel::Summary summary = panel::summarise(errors);
    // A NaN percentile becomes a missing figure with a reason, for which judge_criteria() gives
    // not measured; left in, it would fail the comparison with the limit and give fail.
    if (std::isnan(summary.p95)) {
      m.accuracy_why_not = "touchcal's points cannot be fitted";
    } else {
      m.accuracy_p95_mm = summary.p95;
    }
  }
}

// A validator: one criterion, its limit as the criteria give it, and how it is measured. A
// distance needs the panel's size; a figure with nothing to measure it on fails, but for those
// that may go unmeasured (what a session of this kind cannot hold).
struct Validator {
  const char* name;
  const char* key;
  std::optional<double> Criteria::*limit;
  // True for a minimum, such as a report rate of 60 Hz or more; false for a maximum, such as a
  // jitter of 0.5 mm or less.
  bool at_least;
  const char* unit;
  bool may_go_unmeasured;
  void (*measure)(const Measures& m, const Session& s, CriterionResult& out);
};

void set(CriterionResult& out, const Measured& m, const char* why_not) {
  out.measured = m.value;
  out.stroke = m.value ? m.stroke : 0;
  if (!m.value) out.why_not_measured = why_not;
}

std::string seconds_text(int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(us) / 1e6);
  return text;
}

// The edges: how far the smallest and largest coordinate seen stay from the smallest and
// largest the controller reports.
template <int Edge>
void reach(const Measures& m, const Session& s, CriterionResult& out) {
  const std::optional<MmScale> scale = mm_scale(s);
  if (!m.reach_seen || !scale) {
    out.why_not_measured = "no sample within the range";
    return;
  }
  const controller::TouchAxes axes = axes_of(s.controller);
  // With x_min 0, a smallest X seen of 12 and 0.05 mm per unit, the left edge was missed by 12
  // units, or 0.6 mm.
  const double units = Edge == 0   ? m.min_x - axes.x_min
                       : Edge == 1 ? axes.x_max - m.max_x
                       : Edge == 2 ? m.min_y - axes.y_min
                                   : axes.y_max - m.max_y;
  // A sample beyond the range gives a negative distance; it counts as having reached the edge.
  // Edges 0 and 1 lie along X, 2 and 3 along Y.
  out.measured = std::max(0.0, units) * (Edge < 2 ? scale->x : scale->y);
}

// The results come out in this order. One key may serve several entries: a limit for rate is
// judged twice, moving and held still, and one for edge-reach four times, so a full set of
// criteria gives 11 results.
constexpr Validator validators[] = {
    {"stationary jitter", "jitter", &Criteria::jitter_mm, false, "mm", false,
     [](const Measures& m, const Session&, CriterionResult& out) {
       out.hold_samples = m.jitter_samples;
       out.hold_duration_us = m.jitter_duration_us;
       // The longest hold may be dereferenced once holds is above 0, as measure_stroke() sets it
       // with the first hold.
       const std::string longest =
           m.holds == 0 ? std::string("no hold")
                        : "no hold of " + seconds_text(m.hold_us) + " or more (the longest: " +
                              seconds_text(static_cast<int64_t>(*m.longest_hold_us.value)) +
                              ", stroke " + std::to_string(m.longest_hold_us.stroke) + ")";
       set(out, m.jitter_mm, longest.c_str());
     }},
    {"linearity", "linearity", &Criteria::linearity_mm, false, "mm", false,
     [](const Measures& m, const Session&, CriterionResult& out) {
       set(out, m.linearity_mm, "no judged stroke away from the edges");
     }},
    {"linearity near an edge", "linearity-edge", &Criteria::linearity_edge_mm, false, "mm", false,
     [](const Measures& m, const Session&, CriterionResult& out) {
       set(out, m.linearity_edge_mm, "no judged stroke within 3.5 mm of an edge");
     }},
    {"report rate while moving", "rate", &Criteria::min_rate_hz, true, "Hz", false,
     [](const Measures& m, const Session&, CriterionResult& out) {
       out.window_us = rate_window_us;
       out.left_out = m.rate_left_out;
       set(out, m.moving_rate_hz, "no stroke that moved");
     }},
    {"report rate held still", "rate", &Criteria::min_rate_hz, true, "Hz", false,
     [](const Measures& m, const Session&, CriterionResult& out) {
       out.window_us = rate_window_us;
       out.left_out = m.rate_left_out;
       const std::string why = "no hold of " + seconds_text(m.hold_us) + " or more";
       set(out, m.stationary_rate_hz, why.c_str());
     }},
    {"edge reach, left (smallest X)", "edge-reach", &Criteria::edge_reach_mm, false, "mm", false,
     reach<0>},
    {"edge reach, right (largest X)", "edge-reach", &Criteria::edge_reach_mm, false, "mm", false,
     reach<1>},
    {"edge reach, top (smallest Y)", "edge-reach", &Criteria::edge_reach_mm, false, "mm", false,
     reach<2>},
    {"edge reach, bottom (largest Y)", "edge-reach", &Criteria::edge_reach_mm, false, "mm", false,
     reach<3>},
    {"jumps", "jump", &Criteria::jump_mm, false, "mm", false,
     [](const Measures& m, const Session&, CriterionResult& out) {
       // Tells two empty cases apart: without two samples in some stroke there were no steps to
       // judge, and the criterion goes unmeasured, whereas steps with none outstanding measure 0
       // mm.
       if (!m.any_steps) {
         out.why_not_measured = "no stroke of two samples";
         return;
       }
       // No step stood out from its stroke's pace: there is no jump to measure, and none is
       // longer than any limit.
       set(out, m.jump_mm.value ? m.jump_mm : Measured{0.0, 0}, "");
     }},
    {"accuracy (95 % of touchcal's targets)", "accuracy", &Criteria::accuracy_mm, false, "mm", true,
     [](const Measures& m, const Session&, CriterionResult& out) {
       out.measured = m.accuracy_p95_mm;
       if (!out.measured) out.why_not_measured = m.accuracy_why_not;
     }},
};

}  // namespace

Measures measure(const Session& session, const Figures& figures, int64_t hold_us) {
  Measures m;
  // hold_us goes in first, because measure_stroke() reads it from m to tell long holds from short
  // ones.
  m.hold_us = hold_us;
  if (figures.log) figures.log->for_each([&m](const StrokeRecord& r) { measure_stroke(m, r); });
  measure_accuracy(m, session);
  return m;
}

std::vector<CriterionResult> judge_criteria(const Criteria& c, const Session& session,
                                            const Figures& figures) {
  std::vector<CriterionResult> out;
  const bool known_size = mm_scale(session).has_value();
  for (const Validator& v : validators) {
    if (!(c.*(v.limit))) continue;
    CriterionResult r;
    r.name = v.name;
    r.key = v.key;
    r.at_least = v.at_least;
    r.limit = *(c.*(v.limit));
    r.unit = v.unit;
    v.measure(figures.measures, session, r);
    // A distance in mm needs the panel's size.
    if (!known_size && r.unit == "mm" && !v.may_go_unmeasured) {
      // Drops whatever the validator set, since the jumps entry, for one, can give 0 mm even
      // without a panel size.
      r.measured.reset();
      r.why_not_measured = "the panel's size is not known";
    }
    // Judged as the outputs give it: a rate to 0.01 Hz, a distance to 0.01 mm.
    if (r.measured) {
      // A jitter of 0.504 mm becomes 0.50 and meets a limit of 0.5; 0.506 becomes 0.51 and does
      // not. The comparison further down lets a value equal to the limit pass, for minimum and
      // maximum alike.
      const double resolution = r.unit == "Hz" ? rate_resolution_hz : mm_resolution;
      r.measured = std::round(*r.measured / resolution) * resolution;
    }
    if (!r.measured) {
      r.stroke = 0;
      r.hold_samples = 0;
      r.hold_duration_us = 0;
      r.verdict = v.may_go_unmeasured ? CriterionVerdict::not_measured : CriterionVerdict::fail;
    } else {
      const bool met = r.at_least ? *r.measured >= r.limit : *r.measured <= r.limit;
      r.verdict = met ? CriterionVerdict::pass : CriterionVerdict::fail;
    }
    out.push_back(r);
  }
  return out;
}

std::string measured_value_text(const CriterionResult& c) {
  if (!c.measured) return {};
  // Two decimals, as it was judged; a third should a failing value given otherwise read as its
  // limit or as passing.
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", *c.measured);
  // Read back from the printed text, so the comparison is with the number a reader sees rather
  // than the one held in memory.
  const double shown = std::strtod(text, nullptr);
  const bool reads_passing = c.at_least ? shown >= c.limit : shown <= c.limit;
  if (c.verdict == CriterionVerdict::fail && reads_passing)
    std::snprintf(text, sizeof text, "%.3f", *c.measured);
  return text;
}

}  // namespace report
