#include "report/figures/criteria.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "panel/numbers.h"
#include "platform/files.h"

namespace report {

namespace {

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
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (const size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    // Its words: a name and a limit.
    std::string_view words[3];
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
    if (count == 0) continue;
    const std::string at = "line " + std::to_string(number) + ": ";
    const Key* key = nullptr;
    for (const Key& k : keys)
      if (words[0] == k.key) key = &k;
    if (key == nullptr) {
      error = at +
              "no such criterion; a line is one of jitter, linearity, linearity-edge, "
              "rate, edge-reach or jump and its limit, e.g. jitter 0.5";
      return std::nullopt;
    }
    const std::optional<double> limit =
        count == 2 ? panel::parse_decimal(words[1]) : std::optional<double>();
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
      error = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(block, static_cast<size_t>(got));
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

std::vector<CriterionResult> judge_criteria(const Criteria& c, const Session& session,
                                            const Figures& figures) {
  std::vector<CriterionResult> out;
  const Extremes& e = figures.extremes;
  const std::optional<MmScale> scale = mm_scale(session);
  const auto add = [&](const char* name, const char* key, const std::optional<double>& limit,
                       std::optional<double> measured, int stroke, const char* why_not,
                       bool at_least = false, const char* unit = "mm") {
    if (!limit) return;
    CriterionResult r;
    r.name = name;
    r.key = key;
    r.at_least = at_least;
    r.limit = *limit;
    r.unit = unit;
    // A distance in mm needs the panel's size.
    if (!scale && std::string_view(unit) == "mm") {
      measured.reset();
      why_not = "the panel's size is not known";
    }
    r.measured = measured;
    r.stroke = measured ? stroke : 0;
    if (!measured) r.why_not_measured = why_not;
    r.pass = measured && (at_least ? *measured >= *limit : *measured <= *limit);
    out.push_back(r);
  };
  add("stationary jitter", "jitter", c.jitter_mm, e.jitter_mm, e.jitter_stroke, "no hold");
  add("linearity", "linearity", c.linearity_mm, e.linearity_mm, e.linearity_stroke,
      "no judged stroke away from the edges");
  add("linearity near an edge", "linearity-edge", c.linearity_edge_mm, e.linearity_edge_mm,
      e.linearity_edge_stroke, "no judged stroke within 3.5 mm of an edge");
  add("report rate while moving", "rate", c.min_rate_hz, e.moving_min_rate_hz, e.rate_stroke,
      "no stroke that moved", true, "Hz");
  const Controller& ctl = session.controller;
  const auto reach = [&](const char* name, double units, double mm_per_unit) {
    add(name, "edge-reach", c.edge_reach_mm,
        e.reach_seen && scale ? std::optional(units * mm_per_unit) : std::nullopt, 0,
        "no sample within the range");
  };
  const MmScale s = scale.value_or(MmScale{});
  reach("edge reach, left (smallest X)", e.min_x, s.x);
  reach("edge reach, right (largest X)", ctl.x_range - e.max_x, s.x);
  reach("edge reach, top (smallest Y)", e.min_y, s.y);
  reach("edge reach, bottom (largest Y)", ctl.y_range - e.max_y, s.y);
  add("jump within a stroke", "jump", c.jump_mm, e.largest_step_mm, e.step_stroke,
      "no stroke of two samples");
  return out;
}

}  // namespace report
