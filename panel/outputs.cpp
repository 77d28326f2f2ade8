#include "panel/outputs.h"

#include <charconv>
#include <cmath>

#include "panel/matrix_file.h"

namespace panel {

std::string device_name_problem(std::string_view name) {
  if (name.empty()) return "the device name is empty";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "the device name holds a control character";
    if (c == '"' || c == '\\') return "the device name holds a \" or a \\";
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '|')
      return "the device name holds * ? [ ] or |, which udev takes as a pattern";
  }
  return {};
}

std::string udev_rule_text(const Matrix& matrix, std::string_view device_name) {
  const std::string name(device_name);
  return "# The calibration of the touch screen \"" + name +
         "\", measured by touchcal.\n"
         "# Copy to /etc/udev/rules.d/99-touchcal.rules, then run\n"
         "#   udevadm control --reload && udevadm trigger --subsystem-match=input\n"
         "# and plug the device in again (or restart touchattach).\n"
         "ACTION==\"add|change\", SUBSYSTEM==\"input\", KERNEL==\"event*\", ATTRS{name}==\"" +
         name + "\", ENV{LIBINPUT_CALIBRATION_MATRIX}=\"" + matrix_numbers(matrix) + "\"\n";
}

std::string xorg_snippet_text(const Matrix& matrix, std::string_view device_name) {
  const std::string name(device_name);
  const std::string nine = matrix_numbers(matrix) + " 0 0 1";
  return "# The calibration of the touch screen \"" + name +
         "\", measured by touchcal.\n"
         "# Copy to /etc/X11/xorg.conf.d/99-touchcal.conf and restart the X server.\n"
         "# One section for each driver: the server applies TransformationMatrix under any\n"
         "# driver, so a device under libinput must not get it as well.\n"
         "Section \"InputClass\"\n"
         "\tIdentifier \"touchcal calibration (libinput)\"\n"
         "\tMatchProduct \"" +
         name +
         "\"\n"
         "\tMatchIsTouchscreen \"on\"\n"
         "\tMatchDriver \"libinput\"\n"
         "\tOption \"CalibrationMatrix\" \"" +
         nine +
         "\"\n"
         "EndSection\n"
         "\n"
         "Section \"InputClass\"\n"
         "\tIdentifier \"touchcal calibration (evdev)\"\n"
         "\tMatchProduct \"" +
         name +
         "\"\n"
         "\tMatchIsTouchscreen \"on\"\n"
         "\tMatchDriver \"evdev\"\n"
         "\tOption \"TransformationMatrix\" \"" +
         nine +
         "\"\n"
         "EndSection\n";
}

std::optional<ScreenSize> parse_screen_size(std::string_view text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  auto whole = [](std::string_view t, int& out) {
    if (t.empty() || t.front() == '+' || t.front() == '-') return false;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc{} && end == t.data() + t.size() && out > 0 && out <= 65535;
  };
  ScreenSize size;
  if (!whole(text.substr(0, x), size.width) || !whole(text.substr(x + 1), size.height))
    return std::nullopt;
  return size;
}

std::string pointercal_text(const Matrix& matrix, Ranges ranges, ScreenSize screen) {
  // Raw units to pixels: pixel x = width · (a·x / x_range + b·y / y_range + c), and so on,
  // each coefficient scaled by the divisor and rounded.
  const double k = pointercal_divisor;
  const double w = screen.width, h = screen.height;
  const double coefficients[6] = {
      w * matrix.a() / ranges.x_range * k, w * matrix.b() / ranges.y_range * k, w * matrix.c() * k,
      h * matrix.d() / ranges.x_range * k, h * matrix.e() / ranges.y_range * k, h * matrix.f() * k};
  std::string out;
  for (double c : coefficients) {
    const double r = std::round(c);
    out += std::to_string(static_cast<long long>(std::isfinite(r) ? r : 0)) + " ";
  }
  out += std::to_string(pointercal_divisor) + " " + std::to_string(screen.width) + " " +
         std::to_string(screen.height) + "\n";
  return out;
}

namespace {

// JSON numbers: shortest form that reads back the same value; null for NaN or infinity.
std::string number(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return "0";
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc{} ? std::string(text, end) : "null";
}

std::string point(Point p) {
  return "{\"x\": " + number(p.x) + ", \"y\": " + number(p.y) + "}";
}

std::string error(Point units, const CalibrationRun& run) {
  if (std::isnan(units.x) || std::isnan(units.y)) return "null";
  std::string out = "{\"dx\": " + number(units.x) + ", \"dy\": " + number(units.y) +
                    ", \"units\": " + number(length(units)) + ", \"mm\": ";
  out += run.panel ? number(distance_mm(units, run.ranges, *run.panel)) : "null";
  return out + "}";
}

std::string summary(const Summary& s) {
  if (std::isnan(s.mean)) return "null";
  return "{\"mean\": " + number(s.mean) + ", \"rms\": " + number(s.rms) +
         ", \"largest\": " + number(s.largest) + ", \"p95\": " + number(s.p95) + "}";
}

std::string summaries(const CalibrationFigures& figures, Point TargetFigures::*which,
                      const Summary& units, const CalibrationRun& run) {
  std::string out = "{\"units\": " + summary(units) + ", \"mm\": ";
  if (!run.panel) return out + "null}";
  std::vector<double> mm;
  for (const auto& t : figures.targets) mm.push_back(distance_mm(t.*which, run.ranges, *run.panel));
  return out + summary(summarise(mm)) + "}";
}

const char* fit_name(FitStatus status) {
  switch (status) {
    case FitStatus::fitted:
      return "fitted";
    case FitStatus::too_few:
      return "too few points";
    case FitStatus::collinear:
      return "collinear";
  }
  return "collinear";
}

std::string optional_number(const std::optional<double>& v) {
  return v ? number(*v) : "null";
}

}  // namespace

std::string json_text(const CalibrationRun& run, const CalibrationFigures& figures) {
  const bool fitted = figures.fit.status == FitStatus::fitted;
  std::string out = "{\n";
  out += "  \"format\": \"" + std::string(json_format) + "\",\n";
  out += "  \"grid\": " + std::to_string(run.grid) + ",\n";
  out += "  \"margin_percent\": " + number(run.margin_percent) + ",\n";
  out += "  \"x_range\": " + std::to_string(run.ranges.x_range) + ",\n";
  out += "  \"y_range\": " + std::to_string(run.ranges.y_range) + ",\n";
  out += "  \"panel_size_mm\": ";
  out += run.panel ? "{\"width\": " + number(run.panel->width_mm) +
                         ", \"height\": " + number(run.panel->height_mm) + "}"
                   : "null";
  out += ",\n";
  out += "  \"limit\": {\"units\": " + optional_number(run.limit_units) +
         ", \"mm\": " + optional_number(run.limit_mm) + "},\n";
  out += "  \"fit\": \"" + std::string(fit_name(figures.fit.status)) + "\",\n";
  out += "  \"matrix\": ";
  if (fitted) {
    out += "[";
    for (size_t i = 0; i < 6; ++i) out += (i ? ", " : "") + number(figures.fit.matrix.m[i]);
    out += "]";
  } else {
    out += "null";
  }
  out += ",\n  \"targets\": [";
  for (size_t i = 0; i < figures.targets.size(); ++i) {
    const auto& t = figures.targets[i];
    out += i ? ",\n    " : "\n    ";
    out += "{\"number\": " + std::to_string(i + 1) + ", \"target\": " + point(t.point.target) +
           ", \"point\": " + point(t.point.raw) + ", \"before\": " + error(t.before, run) +
           ", \"after\": " + error(t.after, run) +
           ", \"leave_one_out\": " + error(t.leave_one_out, run) + "}";
  }
  out += figures.targets.empty() ? "],\n" : "\n  ],\n";
  out += "  \"summary\": {\n";
  out +=
      "    \"before\": " + summaries(figures, &TargetFigures::before, figures.before, run) + ",\n";
  out += "    \"after\": " + summaries(figures, &TargetFigures::after, figures.after, run) + ",\n";
  out += "    \"leave_one_out\": " +
         summaries(figures, &TargetFigures::leave_one_out, figures.leave_one_out, run) + "\n";
  out += "  },\n";
  out += "  \"verdict\": \"" + std::string(run.pass ? "PASS" : "FAIL") + "\"\n";
  out += "}\n";
  return out;
}

}  // namespace panel
