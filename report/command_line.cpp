#include "report/command_line.h"

#include <getopt.h>

#include <cstdio>
#include <iterator>
#include <string_view>

#include "panel/numbers.h"
#include "platform/stderr_line.h"

namespace report {

namespace {

// What was typed, in quotes, its control characters as escapes.
std::string quoted(std::string_view text) {
  return "\"" + pc::printable(text) + "\"";
}

// "--tolerances wants H,V ..., not "1"": a value the option does not take.
std::string not_this(const std::string& option, const char* wants, const char* value) {
  return option + " wants " + wants + ", not " + quoted(value);
}

// What an option sets, from its value; the error when the value is not one it takes. option
// is its name as the error gives it, "--json".
using Setter = std::string (*)(CommandLine& line, const std::string& option, const char* value);

template <std::optional<std::string> CommandLine::*to>
std::string file(CommandLine& line, const std::string&, const char* value) {
  line.*to = value;
  return {};
}

// A text that may not be empty.
template <std::string CommandLine::*to>
std::string text(CommandLine& line, const std::string& option, const char* value) {
  if (*value == '\0') return option + " wants a text, not nothing";
  line.*to = value;
  return {};
}

// --tolerances and --ts-def replace each other.
std::string tolerances(CommandLine& line, const std::string& option, const char* value) {
  std::pair<int, int> t;
  if (!parse_tolerances(value, t))
    return not_this(option, "H,V in controller units, e.g. 12,12", value);
  line.tolerances = t;
  line.ts_def.reset();
  return {};
}

std::string ts_def(CommandLine& line, const std::string&, const char* value) {
  line.ts_def = value;
  line.tolerances.reset();
  return {};
}

std::string require_coverage(CommandLine& line, const std::string& option, const char* value) {
  double percent = 0;
  int used = 0;
  if (std::sscanf(value, "%lf%n", &percent, &used) != 1 || value[used] != '\0' ||
      !(percent >= 0 && percent <= 100))
    return not_this(option, "a percentage from 0 to 100, e.g. 60", value);
  line.require_coverage = percent / 100;
  return {};
}

std::string panel_size(CommandLine& line, const std::string& option, const char* value) {
  line.panel_size = panel::parse_panel_size(value);
  if (!line.panel_size)
    return not_this(option, "the panel's width and height in mm, e.g. 304x228", value);
  return {};
}

std::string criteria(CommandLine& line, const std::string& option, const char* value) {
  if (*value == '\0') return option + " wants hid or a criteria file";
  line.criteria = value;
  return {};
}

std::string hold_seconds(CommandLine& line, const std::string& option, const char* value) {
  const std::optional<double> seconds = panel::parse_decimal(value);
  if (!seconds || !(*seconds > 0) || *seconds > 3600)
    return not_this(option, "a length in seconds above 0, at most 3600, e.g. 10", value);
  line.hold_seconds = seconds;
  return {};
}

std::string accuracy(CommandLine& line, const std::string& option, const char* value) {
  const auto limit = panel::parse_length(value);
  if (!limit)
    return not_this(option, "a limit above 0 in controller units or in mm, e.g. 10 or 1.5mm",
                    value);
  line.accuracy = limit;
  return {};
}

using Action = CommandLine::Action;

// One option: its name, its letter (0: none), what its value is called in the help and in a
// usage error (nullptr: it takes none), what it sets, or, for --help and --version, what it
// asks once the whole line is known to be right; and its lines in the help.
struct Row {
  const char* name;
  char letter;
  const char* value;
  Setter set;
  Action asks;
  const char* help;
};

// In the order of the help.
constexpr Row rows[] = {
    {"json", 0, "FILE", file<&CommandLine::json>, Action::run,
     "write every figure as JSON (- for standard output, instead\n"
     "of the table; so too for --pdf and --svg)"},
    {"pdf", 0, "FILE", file<&CommandLine::pdf>, Action::run, "write the one-page report as PDF"},
    {"svg", 0, "FILE", file<&CommandLine::svg>, Action::run, "write the one-page report as SVG"},
    {"tolerances", 0, "H,V", tolerances, Action::run,
     "judge with these tolerances instead of the capture's"},
    {"ts-def", 0, "FILE", ts_def, Action::run, "judge with the tolerances of this ts.def"},
    {"require-coverage", 0, "P", require_coverage, Action::run,
     "fail a session that covered less than P % of the panel"},
    {"panel-size", 0, "WxH", panel_size, Action::run,
     "the panel's width and height in mm: every distance in mm\n"
     "too (instead of the size the capture records)"},
    {"serial", 0, "TEXT", text<&CommandLine::serial>, Action::run,
     "the panel's serial number, for the report's header"},
    {"operator", 0, "NAME", text<&CommandLine::operator_name>, Action::run, "who tested it"},
    {"note", 0, "TEXT", text<&CommandLine::note>, Action::run,
     "a note (each instead of what the capture records)"},
    {"criteria", 0, "SUITE", criteria, Action::run,
     "judge by a certification suite's criteria in mm instead\n"
     "of the Linear test: hid (jitter, linearity, report rate,\n"
     "edge reach, jumps, touchcal's accuracy), or a criteria\n"
     "file"},
    {"hold-seconds", 0, "S", hold_seconds, Action::run,
     "how long a hold lasts, at least, for the criteria's\n"
     "stationary jitter and rate (default 10)"},
    {"accuracy", 0, "X", accuracy, Action::run,
     "judge a touchcal calibration by this limit (controller\n"
     "units, or Xmm) instead of the one its capture holds"},
    {"help", 'h', nullptr, nullptr, Action::help, "show this help and exit"},
    {"version", 'V', nullptr, nullptr, Action::version, "show the version and exit"},
};
constexpr int row_count = static_cast<int>(std::size(rows));

// getopt_long gives back a long option as its row's code: above every character, so that an
// unknown letter, which it gives back as itself, is never taken for one.
constexpr int first_code = 256;

// The row of a code or a letter getopt_long gave back; nullptr for none.
const Row* row_of(int code) {
  if (code >= first_code && code < first_code + row_count) return &rows[code - first_code];
  for (const Row& row : rows)
    if (row.letter != 0 && row.letter == code) return &row;
  return nullptr;
}

// The table as getopt_long reads it, and the letters: ':' first, so that a long option
// without its value comes back as ':', told apart from '?'.
struct GetoptTable {
  option longs[row_count + 1] = {};
  std::string letters = ":";
  GetoptTable() {
    for (int i = 0; i < row_count; ++i) {
      longs[i] = {rows[i].name, rows[i].value != nullptr ? required_argument : no_argument, nullptr,
                  first_code + i};
      if (rows[i].letter != 0) letters += rows[i].letter;
    }
  }
};

// A long option getopt_long turned away, as typed: one that is no option's name or the start
// of more than one (getopt_long takes an unambiguous start of a name for the name).
std::string rejected(std::string_view word) {
  if (!word.starts_with("--")) return "unknown option " + quoted(word);
  const std::string_view name = word.substr(2, word.find('=') - 2);
  int matches = 0;
  for (const Row& row : rows)
    if (std::string_view(row.name).starts_with(name)) ++matches;
  return (matches > 1 ? "ambiguous option " : "unknown option ") + quoted(word);
}

// Why getopt_long stopped at an option, which optopt names: a long one given a value it does
// not take comes back with its code, an unknown letter as itself (it may stand in a group,
// "-xy"), an unknown or ambiguous long one as 0.
std::string refused(const char* word) {
  if (const Row* row = optopt >= first_code ? row_of(optopt) : nullptr)
    return "option --" + std::string(row->name) + " takes no value";
  if (optopt != 0) return "unknown option " + quoted(std::string("-") + static_cast<char>(optopt));
  return rejected(word);
}

// A long option without its value: optopt holds its code.
std::string missing_value(const char* word) {
  const Row* row = row_of(optopt);
  if (row == nullptr || row->value == nullptr) return "option " + quoted(word) + " needs a value";
  return "option --" + std::string(row->name) + " needs a value (" + row->value + ")";
}

}  // namespace

bool parse_tolerances(const char* text, std::pair<int, int>& out) {
  int h = 0;
  int v = 0;
  int used = 0;
  if (std::sscanf(text, "%d,%d%n", &h, &v, &used) != 2 || text[used] != '\0') return false;
  // A tolerance below 0 would fail every sample of a decided stroke.
  if (h < 0 || h > 9999 || v < 0 || v > 9999) return false;
  out = {h, v};
  return true;
}

CommandLine read_command_line(int argc, char** argv) {
  static const GetoptTable table;
  CommandLine line;
  auto fail = [&](std::string error) {
    line.action = Action::error;
    line.error = std::move(error);
    return line;
  };
  // --help or --version, done once the whole line is known to be right.
  Action asked = Action::run;
  // optind 0 starts getopt afresh, so that a line can be read more than once in a process.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, table.letters.c_str(), table.longs, nullptr);
    if (c == -1) break;
    if (c == ':') return fail(missing_value(argv[optind - 1]));
    const Row* row = c == '?' ? nullptr : row_of(c);
    if (row == nullptr) return fail(refused(argv[optind - 1]));
    if (row->asks != Action::run) {
      if (asked == Action::run) asked = row->asks;
      continue;
    }
    if (std::string error = row->set(line, std::string("--") + row->name, optarg); !error.empty())
      return fail(error);
  }
  for (int i = optind; i < argc; ++i) line.captures.emplace_back(argv[i]);
  if (line.captures.empty() && asked == Action::run) return fail("no capture given");
  const int to_stdout = (line.json == "-") + (line.pdf == "-") + (line.svg == "-");
  if (to_stdout > 1) return fail("only one of --json, --pdf and --svg can be - (standard output)");
  line.action = asked;
  return line;
}

std::string option_help() {
  // The help of each option starts in this column, under its name when that is too long.
  constexpr size_t column = 22;
  std::string out;
  for (const Row& row : rows) {
    std::string head = "  ";
    if (row.letter != 0) head += std::string("-") + row.letter + ", ";
    head += std::string("--") + row.name;
    if (row.value != nullptr) head += std::string(" ") + row.value;
    out += head + (head.size() + 2 <= column ? std::string(column - head.size(), ' ')
                                             : "\n" + std::string(column, ' '));
    for (const char* c = row.help; *c != '\0'; ++c)
      out += *c == '\n' ? "\n" + std::string(column, ' ') : std::string(1, *c);
    out += '\n';
  }
  return out;
}

}  // namespace report
