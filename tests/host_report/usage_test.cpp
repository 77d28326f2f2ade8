// touchreport's wrong command lines: each is said in one line on standard error, with how to
// use the program, as the other programs say theirs, and ends with status 2 before any file is
// read or written. -h and -V work.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using host_harness::Outcome;

Outcome touchreport(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TOUCHREPORT};
  argv.insert(argv.end(), args.begin(), args.end());
  return host_harness::run_to_end(argv);
}

const std::string usage =
    "; usage: touchreport [OPTION]... CAPTURE... (touchreport --help lists them)\n";

TEST(TouchreportUsage, AWrongCommandLineIsOneLineAndStatusTwo) {
  struct Row {
    std::vector<std::string> args;
    std::string said;  // between "touchreport: " and the usage
  };
  const Row rows[] = {
      {{"--frobnicate", "a.txt"}, "unknown option \"--frobnicate\""},
      {{"a.txt", "-x"}, "unknown option \"-x\""},
      {{"-hx", "a.txt"}, "unknown option \"-x\""},
      {{"--frob=1", "a.txt"}, "unknown option \"--frob=1\""},
      {{"--\x1b[31m", "a.txt"}, "unknown option \"--\\x1B[31m\""},
      // A name's unambiguous start is the name; an ambiguous one is said as such.
      {{"--t", "1,1", "a.txt"}, "ambiguous option \"--t\""},
      {{"--t=1,1", "a.txt"}, "ambiguous option \"--t=1,1\""},
      {{"--help=yes"}, "option --help takes no value"},
      {{"--vers=1", "a.txt"}, "option --version takes no value"},
      // Every option that takes a value, without it (at the end of the line).
      {{"a.txt", "--json"}, "option --json needs a value (FILE)"},
      {{"a.txt", "--js"}, "option --json needs a value (FILE)"},
      {{"a.txt", "--pdf"}, "option --pdf needs a value (FILE)"},
      {{"a.txt", "--svg"}, "option --svg needs a value (FILE)"},
      {{"a.txt", "--ts-def"}, "option --ts-def needs a value (FILE)"},
      {{"a.txt", "--tolerances"}, "option --tolerances needs a value (H,V)"},
      {{"a.txt", "--require-coverage"}, "option --require-coverage needs a value (P)"},
      {{"a.txt", "--accuracy"}, "option --accuracy needs a value (X)"},
      {{"a.txt", "--panel-size"}, "option --panel-size needs a value (WxH)"},
      {{"a.txt", "--serial"}, "option --serial needs a value (TEXT)"},
      {{"a.txt", "--operator"}, "option --operator needs a value (NAME)"},
      {{"a.txt", "--note"}, "option --note needs a value (TEXT)"},
      // Values that are wrong.
      {{"--tolerances", "12", "a.txt"},
       "--tolerances wants H,V in controller units, e.g. 12,12, not \"12\""},
      {{"--tolerances", "-1,5", "a.txt"},
       "--tolerances wants H,V in controller units, e.g. 12,12, not \"-1,5\""},
      {{"--require-coverage", "101", "a.txt"},
       "--require-coverage wants a percentage from 0 to 100, e.g. 60, not \"101\""},
      {{"--require-coverage", "half", "a.txt"},
       "--require-coverage wants a percentage from 0 to 100, e.g. 60, not \"half\""},
      {{"--accuracy", "0", "a.txt"},
       "--accuracy wants a limit above 0 in controller units or in mm, e.g. 10 or 1.5mm, not "
       "\"0\""},
      {{"--accuracy", "2cm", "a.txt"},
       "--accuracy wants a limit above 0 in controller units or in mm, e.g. 10 or 1.5mm, not "
       "\"2cm\""},
      {{"--hold-seconds", "0", "a.txt"},
       "--hold-seconds wants a length in seconds above 0, at most 3600, e.g. 10, not \"0\""},
      {{"--hold-seconds", "10s", "a.txt"},
       "--hold-seconds wants a length in seconds above 0, at most 3600, e.g. 10, not \"10s\""},
      // The captures and where the reports go.
      {{}, "no capture given"},
      {{"--json", "a.json"}, "no capture given"},
      {{"--json", "-", "--svg", "-", "a.txt"},
       "only one of --json, --pdf and --svg can be - (standard output)"},
      // A mistake anywhere in the line wins over --help and --version.
      {{"--help", "--frob"}, "unknown option \"--frob\""},
      {{"-V", "--tolerances", "x"},
       "--tolerances wants H,V in controller units, e.g. 12,12, not \"x\""},
  };
  for (const Row& row : rows) {
    std::string line = "touchreport";
    for (const std::string& a : row.args)
      line += " " + (a[0] == '-' && a.find('\x1b') != a.npos ? "--ESC[31m" : a);
    SCOPED_TRACE(line);
    const Outcome r = touchreport(row.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "touchreport: " + row.said + usage);
    EXPECT_EQ(r.out, "");
  }
}

TEST(TouchreportUsage, HelpAndVersionShortAndLong) {
  const Outcome help = touchreport({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: touchreport [OPTION]... CAPTURE\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("  --accuracy X "), std::string::npos);
  EXPECT_EQ(touchreport({"-h"}).out, help.out);
  // The first of them wins, and a capture beside them is not read.
  EXPECT_EQ(touchreport({"-hV"}).out, help.out);
  EXPECT_EQ(touchreport({"-h", "missing.txt"}).out, help.out);
  const Outcome version = touchreport({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("touchreport ") + TB_VERSION + "\n");
  EXPECT_EQ(touchreport({"--version"}).out, version.out);
  EXPECT_EQ(touchreport({"-Vh"}).out, version.out);
}

}  // namespace
