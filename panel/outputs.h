#pragma once
// The calibration as each display stack takes it, as text ready to be written out whole:
//
// - a udev rule setting libinput's LIBINPUT_CALIBRATION_MATRIX ("a b c d e f", six numbers
//   separated by single spaces) on the input device of a given name, for /etc/udev/rules.d/;
// - an xorg.conf.d snippet: an InputClass section for the libinput driver with
//   Option "CalibrationMatrix", and one for the evdev driver with Option
//   "TransformationMatrix" (both nine numbers, the third row 0 0 1), for /etc/X11/xorg.conf.d/.
//   The server applies TransformationMatrix under any driver, so each section matches its
//   driver alone: a libinput device calibrated by both would be calibrated twice;
// - tslib's pointercal: seven integers a0..a6 mapping raw controller units to screen pixels
//   (x = (a2 + a0·x + a1·y) / a6, y = (a5 + a3·x + a4·y) / a6) and the screen's width and
//   height, for /etc/pointercal;
// - JSON: every figure, under "format": "touchcal 1" (the schema is in the README).
//
// Every number has a dot as its decimal mark whatever the locale.

#include <optional>
#include <string>
#include <string_view>

#include "panel/figures.h"
#include "panel/millimetres.h"

namespace panel {

// The name touchattach gives its input device.
inline constexpr const char* default_device_name = "touchbench touch screen";

// Whether a device name can stand in a udev match and an xorg MatchProduct: printable, with
// none of " \ (which would end or escape the string) nor * ? [ ] | (which udev takes as a
// pattern, matching other devices). Empty when it can; else the reason.
std::string device_name_problem(std::string_view name);

std::string udev_rule_text(const Matrix& matrix, std::string_view device_name);
std::string xorg_snippet_text(const Matrix& matrix, std::string_view device_name);

// The screen's size in pixels, for pointercal ("640x480").
struct ScreenSize {
  int width = 640;
  int height = 480;
};
std::optional<ScreenSize> parse_screen_size(std::string_view text);

// The divisor of tslib's linear filter.
inline constexpr long pointercal_divisor = 65536;
std::string pointercal_text(const Matrix& matrix, Ranges ranges, ScreenSize screen);

inline constexpr const char* json_format = "touchcal 1";

// What a JSON describes beside the figures.
struct CalibrationRun {
  int grid = 5;
  double margin_percent = 10;
  Ranges ranges;
  std::optional<PanelSize> panel;
  // The accuracy asked: in controller units, or in millimetres when it was given so.
  std::optional<double> limit_units;
  std::optional<double> limit_mm;
  bool pass = false;
};

std::string json_text(const CalibrationRun& run, const CalibrationFigures& figures);

}  // namespace panel
