#include "report/command_line.h"

#include <getopt.h>

#include <cstdio>
#include <string_view>

#include "platform/stderr_line.h"

namespace report {

namespace {

// What was typed, in quotes, its control characters as escapes.
std::string quoted(std::string_view text) {
  return "\"" + pc::printable(text) + "\"";
}

// The row of the table whose code getopt_long left in optopt; nullptr for none.
const option* option_of(const option* options, int code) {
  for (const option* o = options; o->name != nullptr; ++o)
    if (o->val == code && code != 0) return o;
  return nullptr;
}

// " (FILE)": the name the help gives an option's value; empty where it gives none.
std::string value_name(std::string_view name) {
  if (name == "json" || name == "pdf" || name == "svg" || name == "ts-def") return " (FILE)";
  if (name == "tolerances") return " (H,V)";
  if (name == "require-coverage") return " (P)";
  if (name == "accuracy") return " (X)";
  if (name == "panel-size") return " (WxH)";
  if (name == "serial" || name == "note") return " (TEXT)";
  if (name == "operator") return " (NAME)";
  if (name == "criteria") return " (SUITE)";
  return {};
}

// A long option getopt_long turned away, as typed: one that is no option's name or the start
// of more than one (getopt_long takes an unambiguous start of a name for the name).
std::string rejected(const option* options, std::string_view word) {
  if (!word.starts_with("--")) return "unknown option " + quoted(word);
  const std::string_view name = word.substr(2, word.find('=') - 2);
  int matches = 0;
  for (const option* o = options; o->name != nullptr; ++o)
    if (std::string_view(o->name).starts_with(name)) ++matches;
  return (matches > 1 ? "ambiguous option " : "unknown option ") + quoted(word);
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
  enum {
    opt_json = 1,
    opt_pdf,
    opt_svg,
    opt_tolerances,
    opt_ts_def,
    opt_require_coverage,
    opt_panel_size,
    opt_serial,
    opt_operator,
    opt_note,
    opt_accuracy,
    opt_criteria,
    opt_help,
    opt_version
  };
  const option options[] = {
      {"json", required_argument, nullptr, opt_json},
      {"pdf", required_argument, nullptr, opt_pdf},
      {"svg", required_argument, nullptr, opt_svg},
      {"tolerances", required_argument, nullptr, opt_tolerances},
      {"ts-def", required_argument, nullptr, opt_ts_def},
      {"require-coverage", required_argument, nullptr, opt_require_coverage},
      {"panel-size", required_argument, nullptr, opt_panel_size},
      {"serial", required_argument, nullptr, opt_serial},
      {"operator", required_argument, nullptr, opt_operator},
      {"note", required_argument, nullptr, opt_note},
      {"accuracy", required_argument, nullptr, opt_accuracy},
      {"criteria", required_argument, nullptr, opt_criteria},
      {"help", no_argument, nullptr, opt_help},
      {"version", no_argument, nullptr, opt_version},
      {nullptr, 0, nullptr, 0},
  };
  CommandLine line;
  auto fail = [&](std::string error) {
    line.action = CommandLine::Action::error;
    line.error = std::move(error);
    return line;
  };
  int action = 0;  // --help or --version, done once the whole line is known to be right
  // optind 0 starts getopt afresh, so that a line can be read more than once in a process.
  optind = 0;
  opterr = 0;
  for (;;) {
    // ':' first: a long option without its value comes back as ':', told apart from '?'.
    const int c = getopt_long(argc, argv, ":hV", options, nullptr);
    if (c == -1) break;
    switch (c) {
      case opt_json:
        line.json = optarg;
        break;
      case opt_pdf:
        line.pdf = optarg;
        break;
      case opt_svg:
        line.svg = optarg;
        break;
      case opt_tolerances: {
        std::pair<int, int> t;
        if (!parse_tolerances(optarg, t)) {
          return fail("--tolerances wants H,V in controller units, e.g. 12,12, not \"" +
                      pc::printable(optarg) + "\"");
        }
        line.tolerances = t;
        line.ts_def.reset();
        break;
      }
      case opt_ts_def:
        line.ts_def = optarg;
        line.tolerances.reset();
        break;
      case opt_require_coverage: {
        double percent = 0;
        int used = 0;
        if (std::sscanf(optarg, "%lf%n", &percent, &used) != 1 || optarg[used] != '\0' ||
            !(percent >= 0 && percent <= 100)) {
          return fail("--require-coverage wants a percentage from 0 to 100, e.g. 60, not \"" +
                      pc::printable(optarg) + "\"");
        }
        line.require_coverage = percent / 100;
        break;
      }
      case opt_panel_size:
        line.panel_size = panel::parse_panel_size(optarg);
        if (!line.panel_size) {
          return fail(
              "--panel-size wants the panel's width and height in mm, e.g. 304x228, not \"" +
              pc::printable(optarg) + "\"");
        }
        break;
      case opt_serial:
      case opt_operator:
      case opt_note: {
        const char* name = c == opt_serial     ? "--serial"
                           : c == opt_operator ? "--operator"
                                               : "--note";
        if (*optarg == '\0') return fail(std::string(name) + " wants a text, not nothing");
        (c == opt_serial     ? line.serial
         : c == opt_operator ? line.operator_name
                             : line.note) = optarg;
        break;
      }
      case opt_criteria:
        if (*optarg == '\0') return fail("--criteria wants hid or a criteria file");
        line.criteria = optarg;
        break;
      case opt_accuracy: {
        const auto limit = panel::parse_length(optarg);
        if (!limit) {
          return fail(
              "--accuracy wants a limit above 0 in controller units or in mm, e.g. 10 or "
              "1.5mm, not \"" +
              pc::printable(optarg) + "\"");
        }
        line.accuracy = limit;
        break;
      }
      case opt_help:
      case opt_version:
        if (action == 0) action = c;
        break;
      case 'h':
        if (action == 0) action = opt_help;
        break;
      case 'V':
        if (action == 0) action = opt_version;
        break;
      case ':': {
        // optopt holds the option's code.
        const option* o = option_of(options, optopt);
        return fail(o == nullptr ? "option " + quoted(argv[optind - 1]) + " needs a value"
                                 : "option --" + std::string(o->name) + " needs a value" +
                                       value_name(o->name));
      }
      default:
        // An unknown short option leaves its letter in optopt (it may stand in a group,
        // "-xy"), a long option given a value it does not take its code, an unknown or
        // ambiguous long one 0.
        if (const option* o = option_of(options, optopt); o != nullptr)
          return fail("option --" + std::string(o->name) + " takes no value");
        if (optopt != 0)
          return fail("unknown option " + quoted(std::string("-") + static_cast<char>(optopt)));
        return fail(rejected(options, argv[optind - 1]));
    }
  }
  for (int i = optind; i < argc; ++i) line.captures.emplace_back(argv[i]);
  const size_t captures = line.captures.size();
  if (captures < 1 && action == 0) return fail("no capture given");
  const int to_stdout = (line.json == "-") + (line.pdf == "-") + (line.svg == "-");
  if (to_stdout > 1) return fail("only one of --json, --pdf and --svg can be - (standard output)");
  if (action == opt_help) line.action = CommandLine::Action::help;
  if (action == opt_version) line.action = CommandLine::Action::version;
  return line;
}

}  // namespace report
