#pragma once
// touchcal: does a touch land where it was aimed? It finds the controller with the controller
// link (probe and handshake), shows a grid of targets one at a time, takes a held touch at
// each from the controller's touch source, fits libinput's calibration matrix to them and judges
// every target by the fit of the others. The figures and the files they are written to are
// panel/'s.
//
// The program logic reads no command line and no environment: the host's main hands it
// Settings, and prints the Result's table on standard output when it ends.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/link.h"
#include "controller/probe.h"
#include "controller/touch_source.h"
#include "panel/figures.h"
#include "panel/millimetres.h"
#include "panel/outputs.h"
#include "platform/pc.h"
#include "touchcal/hold.h"

namespace touchcal {

struct Settings {
  int grid = 5;                 // targets a side, 3 to 9
  double margin_percent = 10;   // of each side, 0 to 40
  double misclick_percent = 5;  // of the larger range
  // The limit for every target's leave-one-out error: controller units, or millimetres
  // (with a panel size); unset: 1 % of the larger range.
  std::optional<panel::Length> accuracy;
  std::optional<panel::PanelSize> panel;
  // The files asked for; empty: not written.
  std::string matrix_file, udev_file, xorg_file, pointercal_file, json_file;
  std::string device_name = panel::default_device_name;
  std::optional<panel::ScreenSize> screen;  // for pointercal; unset: the adapter's
};

// Exit statuses, as touchreport's.
inline constexpr int status_pass = 0;
inline constexpr int status_fail = 1;
inline constexpr int status_trouble = 2;

// A file asked for, and how its writing went.
struct WrittenFile {
  std::string what;  // "matrix", "udev rule", "xorg snippet", "pointercal", "JSON"
  std::string path;
  std::string error;  // empty: written
};

// What a run came to. The figures are those of the last completed calibration.
struct Result {
  int status = status_trouble;
  bool completed = false;  // every target was taken and the figures made
  bool pass = false;
  std::string why;  // for trouble: what went wrong, a line for standard error
  pc::PortIndex port = pc::com1;
  int version_major = 0, version_minor = 0;
  panel::CalibrationRun run;
  panel::CalibrationFigures figures;
  std::vector<WrittenFile> files;
};

// --- the program-wide records ----------------------------------------------------------------

// What is on the screen now.
enum class Stage { looking, no_controller, targets, last_screen };

// The line under the target's counter.
enum class Prompt { touch, hold_still, too_far };

// The link's records come first: the link's steps take a Touchcal as the Link it is.
struct Touchcal : controller::Link {
  Touchcal(pc::Pc& machine, const Settings& s) : Link(machine), settings(s) {}

  // The program's settings; a replay's session gives the recorded grid, margin and panel.
  Settings settings;
  // The screen: the adapter's size in pixels, which the panel is taken to cover.
  int width = 640, height = 480;
  Stage stage = Stage::looking;
  // The controller (session.cpp), and its touches once it is identified.
  controller::Identity identity;
  std::unique_ptr<controller::TouchSource> touches;
  panel::Ranges ranges;
  // The targets in the order shown, and the points taken so far, one for each of the first
  // targets (session.cpp).
  std::vector<panel::Point> targets;
  std::vector<panel::TakenPoint> taken;
  Hold hold;
  Prompt prompt = Prompt::touch;
  Result result;
};

// Runs touchcal on the given PC from start-up to the end.
Result run_touchcal(pc::Pc& machine, const Settings& settings);

// The limit in controller units the verdict uses (or, given in millimetres, in millimetres).
double accuracy_limit(const Settings& settings, panel::Ranges ranges);

// The table of targets and the summary, for standard output; the last line says PASS or FAIL.
std::string result_table(const Result& result, const std::string& program);

}  // namespace touchcal
