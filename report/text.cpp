#include "report/text.h"

#include <algorithm>

#include "platform/stderr_line.h"

namespace report {

namespace {

std::string format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

char axis_letter(Direction direction) {
  return direction == Direction::vertical ? 'H' : 'V';
}

const Stroke* stroke_at(const Session& session, int index) {
  if (index < 1 || static_cast<size_t>(index) > session.strokes.size()) return nullptr;
  return &session.strokes[static_cast<size_t>(index - 1)];
}

// "13 > V 12", "8 <= V 12", or why there is no deviation.
std::string deviation_text(const Stroke& s) {
  const LinearResult& r = s.linear;
  // A stroke that failed at the decision fails for that, whatever its deviation later.
  if (r.verdict == Verdict::fail && r.failed_at_decision)
    return format("direction not decided at sample %d", r.first_failing_sample);
  if (r.direction == Direction::none) return "too short to decide";
  return format("deviation %d %s %c %d", r.max_deviation,
                r.max_deviation > r.tolerance ? ">" : "<=", axis_letter(r.direction), r.tolerance);
}

std::string or_dash(const std::optional<double>& v, const char* pattern) {
  return v ? format(pattern, *v) : std::string("-");
}

std::string tolerance_text(const Session& s) {
  std::string typed;
  for (const Session::ToleranceChange& c : s.tolerance_changes)
    typed +=
        format("; %c %d typed at %.3f s", c.axis, c.value, static_cast<double>(c.time_us) / 1e6);
  return format("H %d, V %d (%s)", s.h_tolerance, s.v_tolerance,
                s.tolerance_source == ToleranceSource::capture  ? "from the capture"
                : s.tolerance_source == ToleranceSource::option ? "from --tolerances"
                : s.tolerance_source == ToleranceSource::ts_def
                    ? "from --ts-def"
                    : "assumed: the capture does not hold them") +
         typed;
}

}  // namespace

std::string controller_text(const Session& session) {
  const Controller& c = session.controller;
  if (!c.found) return "none answered";
  std::string text = c.port == 0 ? "COM1" : "COM2";
  if (c.has_version) text += format(", version %d.%d", c.version_major, c.version_minor);
  return text + format(", range %d x %d", c.x_range, c.y_range);
}

// "stroke 3 (horizontal), deviation 13 > V 12"
std::string worst_text(const Session& session, const Figures& figures) {
  const Stroke* worst = stroke_at(session, figures.worst_stroke);
  if (worst == nullptr) return "no stroke was decided";
  std::string text = format("stroke %d", worst->index);
  if (worst->linear.direction != Direction::none && !worst->linear.failed_at_decision)
    text += format(" (%s)", name_of(worst->linear.direction));
  return text + ", " + deviation_text(*worst);
}

std::string verdict_line(const Session& session, const Figures& figures) {
  const char* word = figures.verdict == Verdict::fail ? "FAIL" : "PASS";
  if (figures.worst_stroke == 0) return std::string(word) + "  no stroke was decided";
  return std::string(word) + "  worst: " + worst_text(session, figures);
}

void print_report(std::FILE* out, const std::string& name, const Session& session,
                  const Figures& figures) {
  // The file's name and the capture's own words are written with their control characters as
  // escapes: a capture is anyone's text, and this table goes to a terminal.
  std::fprintf(out, "capture     %s (format %d)\n", pc::printable(name).c_str(),
               session.format_version);
  if (!session.program.empty() || !session.started.empty()) {
    std::fprintf(out, "recorded    %s%s%s%s%s\n", pc::printable(session.program).c_str(),
                 session.program.empty() || session.started.empty() ? "" : ", started ",
                 pc::printable(session.started).c_str(), session.video.empty() ? "" : ", ",
                 pc::printable(session.video).c_str());
  }
  std::fprintf(out, "controller  %s\n", controller_text(session).c_str());
  std::fprintf(out, "tolerances  %s\n", tolerance_text(session).c_str());
  std::fprintf(out, "coverage    %d of %d cells (%.1f %%)\n", figures.coverage.covered,
               coverage_cells * coverage_cells, 100 * figures.coverage.fraction);
  const Wire& w = session.wire;
  std::fprintf(out,
               "wire        %llu bytes, %llu reports, %llu relative, %llu clear commands, "
               "%llu stray, %llu lost\n\n",
               static_cast<unsigned long long>(w.bytes), static_cast<unsigned long long>(w.reports),
               static_cast<unsigned long long>(w.relative),
               static_cast<unsigned long long>(w.clear_commands),
               static_cast<unsigned long long>(w.stray), static_cast<unsigned long long>(w.lost));

  std::fprintf(out, "%5s %10s %8s %7s %-7s %-4s %9s %-9s %13s %20s %4s %11s\n", "#", "start s",
               "ms", "samples", "mode", "dir", "dev/tol", "linear", "straight max",
               "rate min/med/max Hz", "gaps", "hold jitter");
  for (size_t i = 0; i < session.strokes.size(); ++i) {
    const Stroke& s = session.strokes[i];
    const StrokeFigures& f = figures.strokes[i];
    const LinearResult& r = s.linear;
    const std::string dir = r.direction == Direction::horizontal ? "h"
                            : r.direction == Direction::vertical ? "v"
                                                                 : "-";
    const std::string dev = r.direction == Direction::none
                                ? std::string("-")
                                : format("%d/%d", r.max_deviation, r.tolerance);
    std::string verdict = name_of(r.verdict);
    if (r.verdict == Verdict::fail) verdict = format("FAIL@%d", r.first_failing_sample);
    const std::string straight =
        f.straightness ? format("%.1f", f.straightness->max) : std::string("-");
    const std::string rate =
        f.rate_hz ? format("%.0f/%.0f/%.0f", f.rate_hz->min, f.rate_hz->median, f.rate_hz->max)
                  : std::string("-");
    const std::string jitter = f.jitter ? format("%.1f", f.jitter->max) : std::string("-");
    std::fprintf(out, "%5d %10.3f %8.0f %7zu %-7s %-4s %9s %-9s %13s %20s %4d %11s\n", s.index,
                 static_cast<double>(s.samples.front().time_us) / 1e6,
                 static_cast<double>(s.end_us - s.samples.front().time_us) / 1e3, s.samples.size(),
                 name_of(s.mode), dir.c_str(), dev.c_str(), verdict.c_str(), straight.c_str(),
                 rate.c_str(), f.gaps, jitter.c_str());
  }
  std::fprintf(out, "\n%d strokes: %d pass, %d fail, %d undecided; %d holds\n",
               static_cast<int>(session.strokes.size()), figures.passing, figures.failing,
               figures.undecided, figures.holds);
  std::fprintf(out, "%s\n", verdict_line(session, figures).c_str());
}

void print_comparison(std::FILE* out, const std::string names[2], const Session sessions[2],
                      const Figures figures[2]) {
  std::string rows[2][9];
  for (int i = 0; i < 2; ++i) {
    const Session& s = sessions[i];
    const Figures& f = figures[i];
    const Stroke* worst = stroke_at(s, f.worst_stroke);
    const std::optional<Jitter> jitter = f.worst_jitter;
    rows[i][0] = pc::printable(names[i]);
    rows[i][1] = controller_text(s);
    rows[i][2] = f.verdict == Verdict::fail ? "FAIL" : "PASS";
    rows[i][3] = format("%d (%d failing)", static_cast<int>(s.strokes.size()), f.failing);
    rows[i][4] =
        worst == nullptr || worst->linear.direction == Direction::none ||
                worst->linear.failed_at_decision
            ? (worst == nullptr ? std::string("-") : deviation_text(*worst))
            : format("%d of %c %d (stroke %d)", worst->linear.max_deviation,
                     axis_letter(worst->linear.direction), worst->linear.tolerance, worst->index);
    rows[i][5] = or_dash(f.median_rate_hz, "%.1f Hz");
    rows[i][6] = or_dash(f.minimum_rate_hz, "%.1f Hz");
    rows[i][7] = jitter ? format("%.1f max, %.1f rms", jitter->max, jitter->rms) : "-";
    rows[i][8] = format("%.1f %%", 100 * f.coverage.fraction);
  }
  const char* labels[9] = {"capture",     "controller",   "verdict",       "strokes", "worst",
                           "median rate", "minimum rate", "jitter (hold)", "coverage"};
  size_t width = 0;
  for (const std::string& cell : rows[0]) width = std::max(width, cell.size());
  for (int r = 0; r < 9; ++r) {
    std::fprintf(out, "%-14s %-*s  %s\n", labels[r], static_cast<int>(width), rows[0][r].c_str(),
                 rows[1][r].c_str());
  }
  const bool fails[2] = {figures[0].verdict == Verdict::fail, figures[1].verdict == Verdict::fail};
  if (!fails[0] && !fails[1]) {
    std::fprintf(out, "PASS  both sessions pass\n");
  } else if (fails[0] && fails[1]) {
    std::fprintf(out, "FAIL  both fail; A: %s; B: %s\n",
                 worst_text(sessions[0], figures[0]).c_str(),
                 worst_text(sessions[1], figures[1]).c_str());
  } else {
    const int i = fails[0] ? 0 : 1;
    std::fprintf(out, "FAIL  %s fails: %s\n", i == 0 ? "A" : "B",
                 worst_text(sessions[i], figures[i]).c_str());
  }
}

}  // namespace report
