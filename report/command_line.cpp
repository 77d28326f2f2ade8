#include "report/command_line.h"

#include <getopt.h>

#include <cstdio>

#include "platform/stderr_line.h"

namespace report {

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
    opt_accuracy,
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
      {"accuracy", required_argument, nullptr, opt_accuracy},
      {"help", no_argument, nullptr, opt_help},
      {"version", no_argument, nullptr, opt_version},
      {nullptr, 0, nullptr, 0},
  };
  CommandLine line;
  auto fail = [&](std::string error, bool usage_after) {
    line.action = CommandLine::Action::error;
    line.error = std::move(error);
    line.usage_after = usage_after;
    return line;
  };
  int action = 0;  // --help or --version, done once the whole line is known to be right
  // optind 0 starts getopt afresh, so that a line can be read more than once in a process.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "hV", options, nullptr);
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
                          pc::printable(optarg) + "\"",
                      false);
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
                          pc::printable(optarg) + "\"",
                      false);
        }
        line.require_coverage = percent / 100;
        break;
      }
      case opt_accuracy: {
        const auto limit = panel::parse_length(optarg);
        if (!limit) {
          return fail(
              "--accuracy wants a limit above 0 in controller units or in mm, e.g. 10 or "
              "1.5mm, not \"" +
                  pc::printable(optarg) + "\"",
              false);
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
      default:
        // A long option without its value leaves the option's code in optopt, an unknown
        // short one its letter, an unknown long one 0.
        if (optopt >= opt_json && optopt <= opt_version)
          return fail(pc::printable(argv[optind - 1]) + " wants a value", true);
        if (optopt != 0) {
          return fail("option -" + pc::printable(std::string(1, static_cast<char>(optopt))) +
                          " is not known",
                      true);
        }
        return fail(pc::printable(argv[optind - 1]) + " is not an option", true);
    }
  }
  for (int i = optind; i < argc; ++i) line.captures.emplace_back(argv[i]);
  const size_t captures = line.captures.size();
  if ((captures < 1 && action == 0) || captures > 2)
    return fail(captures < 1 ? "which capture?" : "one capture, or two to compare", true);
  const int to_stdout = (line.json == "-") + (line.pdf == "-") + (line.svg == "-");
  if (to_stdout > 1)
    return fail("only one of --json, --pdf and --svg can be - (standard output)", false);
  if (captures == 2 && (line.json || line.pdf || line.svg))
    return fail("--json, --pdf and --svg report one capture, not a comparison", false);
  if (action == opt_help) line.action = CommandLine::Action::help;
  if (action == opt_version) line.action = CommandLine::Action::version;
  return line;
}

}  // namespace report
