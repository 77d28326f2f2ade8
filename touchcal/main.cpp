// touchcal on the real machine: the host PC's ports, window, keyboard and clock, set up by the
// environment and the command line. The table of targets goes to standard output at the end.
#include <cstdio>
#include <string>

#include "host/program/options.h"
#include "host/window/window_screen.h"
#include "panel/millimetres.h"
#include "panel/numbers.h"
#include "panel/outputs.h"
#include "platform/stderr_line.h"
#include "touchcal/touchcal.h"

namespace {

// A whole number from low to high.
bool whole(const std::string& text, int low, int high, int& out) {
  const auto value = panel::parse_decimal(text);
  if (!value || *value != static_cast<int>(*value) || *value < low || *value > high) return false;
  out = static_cast<int>(*value);
  return true;
}

// touchcal's own options into its settings: empty, or what is wrong, naming the option.
std::string read_own_options(const host::HostSettings& host_settings, touchcal::Settings& s) {
  for (const auto& [name, value] : host_settings.own_options) {
    // carry_out shows what was typed with its control characters escaped.
    const std::string said = "--" + name + ": \"" + value + "\" ";
    if (name == "grid") {
      if (!whole(value, 3, 9, s.grid)) return said + "is not a whole number from 3 to 9";
    } else if (name == "margin") {
      const auto v = panel::parse_decimal(value);
      if (!v || *v < 0 || *v > 40) return said + "is not a percentage from 0 to 40";
      s.margin_percent = *v;
    } else if (name == "misclick") {
      const auto v = panel::parse_decimal(value);
      if (!v || *v <= 0 || *v > 100) return said + "is not a percentage above 0, at most 100";
      s.misclick_percent = *v;
    } else if (name == "accuracy") {
      const auto v = panel::parse_length(value);
      if (!v) return said + "is neither a number of controller units nor of mm (e.g. 10 or 1.5mm)";
      s.accuracy = v;
    } else if (name == "panel-size") {
      const auto v = panel::parse_panel_size(value);
      if (!v) return said + "is not a width and height in mm, e.g. 304x228";
      s.panel = v;
    } else if (name == "screen") {
      const auto v = panel::parse_screen_size(value);
      if (!v) return said + "is not a width and height in pixels, e.g. 800x480";
      s.screen = v;
    } else if (name == "device-name") {
      if (const std::string problem = panel::device_name_problem(value); !problem.empty())
        return said + "cannot be matched: " + problem;
      s.device_name = value;
    } else {
      if (value.empty()) return "--" + name + " needs a file name";
      std::string* file = name == "matrix"       ? &s.matrix_file
                          : name == "udev"       ? &s.udev_file
                          : name == "xorg"       ? &s.xorg_file
                          : name == "pointercal" ? &s.pointercal_file
                                                 : &s.json_file;
      *file = value;
    }
  }
  if (s.accuracy && s.accuracy->millimetres && !s.panel)
    return "--accuracy in mm needs --panel-size";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  host::HostSettings settings = host::HostSettings::from_environment();
  if (const auto status = host::read_command_line(host::Program::touchcal, argc, argv, settings))
    return *status;
  touchcal::Settings calibration;
  if (const std::string error = read_own_options(settings, calibration); !error.empty()) {
    host::CommandLine wrong;
    wrong.action = host::CommandLine::Action::error;
    wrong.error = error;
    return host::carry_out(host::Program::touchcal, wrong, stdout, stderr);
  }
  settings.needs_window = true;
  // touchcal's capture holds its calibration's grid and targets: the format's version 3.
  settings.capture_version = 3;
  touchcal::Result result;
  {
    host::WindowPc machine(settings);
    if (!machine.started()) return touchcal::status_trouble;
    result = touchcal::run_touchcal(machine.pc(), calibration);
  }  // the ports and the window back, the capture complete
  if (result.completed) {
    const std::string table = touchcal::result_table(result, settings.program);
    std::fputs(table.c_str(), stdout);
    std::fflush(stdout);
  }
  if (!result.why.empty()) pc::say_on_stderr(result.why);
  return result.status;
}
