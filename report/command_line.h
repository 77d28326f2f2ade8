#pragma once
// touchreport's command line, read into what the run is to do, without touching a file: the
// report files, the tolerances or the ts.def to judge by, and the captures (more than one are
// compared). Every option may be given again (the last one counts), and --tolerances and
// --ts-def replace each other. A usage error is found whatever the order; --help and --version
// act only on a line that is right.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panel/millimetres.h"

namespace report {

struct CommandLine {
  enum class Action : unsigned char { run, help, version, error };
  Action action = Action::run;
  std::string error;                              // for Action::error: what is wrong, one line
  std::optional<std::string> json, pdf, svg;      // the report files asked for
  std::optional<std::pair<int, int>> tolerances;  // --tolerances H,V
  std::optional<std::string> ts_def;              // --ts-def FILE
  std::vector<std::string> captures;              // one, or more to compare
  std::optional<double> require_coverage;         // --require-coverage P, as a fraction
  std::optional<panel::PanelSize> panel_size;     // --panel-size WxH, in mm
  // --serial, --operator, --note: empty when not given.
  std::string serial;
  std::string operator_name;
  std::string note;
  std::optional<std::string> criteria;    // --criteria hid or FILE
  std::optional<double> hold_seconds;     // --hold-seconds S: a hold's length for the criteria
  std::optional<panel::Length> accuracy;  // --accuracy X or Xmm, for a calibration
};

// argv[0] is the program's name; getopt_long may reorder argv.
CommandLine read_command_line(int argc, char** argv);

// Every option with its value and what it does, a few lines each, as --help lists them.
std::string option_help();

// "12,25": H and V within 0 to 9999.
bool parse_tolerances(const char* text, std::pair<int, int>& out);

}  // namespace report
