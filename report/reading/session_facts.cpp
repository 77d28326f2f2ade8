/*
 * Gives the session's plain values the forms a report needs: fixed words for the enums, axis
 * limits for the controller's ranges, and a UTC time for a moment of the capture. The functions
 * keep no state. A value outside the listed cases gets the word of its switch's default, which is
 * also how ended, undecided and assumed get theirs.
 */
#include "report/reading/session_facts.h"

#include <cstdio>
#include <ctime>

namespace report {

const char* name_of(Mode mode) {
  switch (mode) {
    case Mode::line:
      return "line";
    case Mode::cross:
      return "cross";
    case Mode::point:
      return "point";
    case Mode::linear:
      return "linear";
    case Mode::free:
      return "free";
    default:
      return "unknown";
  }
}

const char* name_of(Direction direction) {
  switch (direction) {
    case Direction::horizontal:
      return "horizontal";
    case Direction::vertical:
      return "vertical";
    default:
      return "none";
  }
}

const char* name_of(Verdict verdict) {
  switch (verdict) {
    case Verdict::pass:
      return "pass";
    case Verdict::fail:
      return "fail";
    case Verdict::not_judged:
      return "not judged";
    default:
      return "undecided";
  }
}

const char* name_of(ConnectionAttempt::Outcome outcome) {
  switch (outcome) {
    case ConnectionAttempt::Outcome::found:
      return "found";
    case ConnectionAttempt::Outcome::error_screen:
      return "error screen";
    default:
      return "ended";
  }
}

const char* name_of(PanelSource source) {
  switch (source) {
    case PanelSource::option:
      return "option";
    case PanelSource::capture:
      return "capture";
    case PanelSource::calibration:
      return "calibration";
    default:
      return "none";
  }
}

const char* name_of(ToleranceSource source) {
  switch (source) {
    case ToleranceSource::capture:
      return "capture";
    case ToleranceSource::option:
      return "option";
    case ToleranceSource::ts_def:
      return "ts.def";
    default:
      return "assumed";
  }
}

controller::TouchAxes axes_of(const Controller& c) {
  controller::TouchAxes axes;
  // Coordinates start at 0, so a range of 1024 gives a maximum of 1023. A range of 0, not
  // answered, leaves the axis at its default.
  if (c.x_range > 0) axes.x_max = c.x_range - 1;
  if (c.y_range > 0) axes.y_max = c.y_range - 1;
  return axes;
}

std::string wall_clock(const SessionFacts& session, int64_t time_us) {
  std::tm tm{};
  // Twenty characters is the length of "2026-12-24T02:54:20Z"; another length, or fewer than six
  // numbers read, gives an empty string.
  if (session.started.size() != 20 ||
      std::sscanf(session.started.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &tm.tm_year, &tm.tm_mon,
                  &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
    return {};
  // std::tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC, where mktime would apply the machine's time zone.
  const std::time_t start = ::timegm(&tm);
  // Whole seconds are added here and the rest is printed as milliseconds, cut and not rounded:
  // 1,234,567 us adds 1 s and prints .234.
  const std::time_t at = start + static_cast<std::time_t>(time_us / 1'000'000);
  std::tm out{};
  // A time of four-digit years only, as ISO 8601 writes it.
  if (::gmtime_r(&at, &out) == nullptr || out.tm_year + 1900 > 9999) return {};
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", out.tm_year + 1900,
                out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec,
                static_cast<int>(time_us % 1'000'000 / 1000));
  return text;
}

}  // namespace report
