// The real programs asked for their help or version, or given a command line they do not
// take, with a pseudo-terminal named as their ports: they say what they must, end with their
// status, and neither open the pseudo-terminal nor change its settings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/watched_pty.h"
#include "tests/support/work_dir.h"

namespace {

using host_harness::Outcome;

// Runs argv with the environment entries added, its standard output and error apart.
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return host_harness::run_to_end(argv, env);
}

using host_harness::WatchedPty;

const char* const version = TB_VERSION;

TEST(ProgramCommandLine, HelpVersionAndErrorsLeaveThePortsAlone) {
  WatchedPty pty;
  ASSERT_FALSE(pty.slave.empty());
  ASSERT_GE(pty.watch, 0);
  ASSERT_FALSE(pty.touched());
  struct Program {
    const char* name;
    const char* path;
  };
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;  // its beginning
    std::string err;  // its beginning; a row with an error wants exactly one line
  };
  for (const Program program : {Program{"touchtest", TOUCHTEST}, Program{"mousedet", MOUSEDET}}) {
    const std::string name = program.name;
    const std::string usage =
        "; usage: " + name + " [OPTION]... (" + name + " --help lists them)\n";
    const Row rows[] = {
        {{"--help"}, 0, "Usage: " + name + " [OPTION]...\n", ""},
        {{"--com1", pty.slave, "--help"}, 0, "Usage: " + name + " [OPTION]...\n", ""},
        {{"--version"}, 0, name + " " + version + "\n", ""},
        {{"-h"}, 0, "Usage: " + name + " [OPTION]...\n", ""},
        {{"-V"}, 0, name + " " + version + "\n", ""},
        {{"--com2=" + pty.slave, "--version"}, 0, name + " " + version + "\n", ""},
        {{"--frobnicate"}, 2, "", name + ": unknown option \"--frobnicate\"" + usage},
        {{"--com1", pty.slave, "-q"}, 2, "", name + ": unknown option \"-q\"" + usage},
        {{"COM1"}, 2, "", name + ": unexpected argument \"COM1\"" + usage},
        {{"--com2"}, 2, "", name + ": option --com2 needs a value (DEV)" + usage},
        // A mistake is found wherever it stands, before or after an action.
        {{"--help", "stray"}, 2, "", name + ": unexpected argument \"stray\"" + usage},
        {{"--bogus", "--help"}, 2, "", name + ": unknown option \"--bogus\"" + usage},
        {{"--version", "--bogus"}, 2, "", name + ": unknown option \"--bogus\"" + usage},
    };
    for (const Row& row : rows) {
      std::vector<std::string> argv = {program.path};
      argv.insert(argv.end(), row.args.begin(), row.args.end());
      SCOPED_TRACE(::testing::PrintToString(argv));
      const Outcome run_ = run(argv, {"PC_COM1=" + pty.slave, "PC_COM2=" + pty.slave});
      EXPECT_EQ(run_.status, row.status);
      EXPECT_EQ(run_.out.substr(0, row.out.size()), row.out);
      if (row.out.empty()) {
        EXPECT_EQ(run_.out, "");
      }
      if (row.err.empty()) {
        EXPECT_EQ(run_.err, "");
      } else {
        EXPECT_EQ(run_.err, row.err);
      }
      EXPECT_FALSE(pty.touched());
      EXPECT_TRUE(pty.settings_as_before());
    }
  }
}

// Standard output that takes nothing (a full disk): what was asked for did not happen, which
// one line on standard error says, and the status is 2.
TEST(ProgramCommandLine, AnOutputThatCannotBeWrittenIsAnError) {
  const std::string shell = host_harness::find_program("sh");
  ASSERT_NE(shell, "");
  for (const char* program : {TOUCHTEST, MOUSEDET}) {
    for (const char* action : {"--help", "--version", "--list-ports"}) {
      SCOPED_TRACE(std::string(program) + " " + action);
      const Outcome r = run({shell, "-c", "exec \"$0\" \"$1\" > /dev/full", program, action},
                            {"PC_COM1=", "PC_COM2="});
      EXPECT_EQ(r.status, 2);
      const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
      EXPECT_EQ(r.err, name + ": standard output: No space left on device\n");
    }
  }
}

// The help lists every option the program takes, with its variable where it has one.
TEST(ProgramCommandLine, HelpNamesTheOptionsAndTheirVariables) {
  const Outcome touchtest = run({TOUCHTEST, "--help"}, {"PC_COM1=", "PC_COM2="});
  for (const char* word : {"--com1 DEV", "PC_COM1", "--com2 DEV", "PC_COM2", "--video ADAPTER",
                           "PC_VIDEO", "--capture FILE", "PC_CAPTURE", "--fullscreen", "--scale N",
                           "--list-ports", "--help", "--version", "Exit status"}) {
    EXPECT_NE(touchtest.out.find(word), std::string::npos) << word;
  }
  const Outcome mousedet = run({MOUSEDET, "--help"}, {"PC_COM1=", "PC_COM2="});
  EXPECT_NE(mousedet.out.find("--com1 DEV"), std::string::npos);
  EXPECT_NE(mousedet.out.find("Exit status: 0 when a mouse was found, 1 when none was"),
            std::string::npos);
  EXPECT_NE(mousedet.out.find("-h, --help"), std::string::npos);
  EXPECT_NE(mousedet.out.find("-V, --version"), std::string::npos);
  // mousedet's help speaks of what mousedet does: no window, no keys, no tolerances.
  for (const char* word : {"--video", "video", "keys", "tolerances", "ts.def", "--report"})
    EXPECT_EQ(mousedet.out.find(word), std::string::npos) << word;
  for (const Outcome* outcome : {&touchtest, &mousedet}) {
    size_t widest = 0;
    for (size_t at = 0, end; (end = outcome->out.find('\n', at)) != std::string::npos; at = end + 1)
      widest = std::max(widest, end - at);
    EXPECT_LE(widest, 80u);
  }
}

TEST(ProgramCommandLine, ListPortsOpensNoPortNamed) {
  WatchedPty pty;
  ASSERT_GE(pty.watch, 0);
  for (const char* program : {TOUCHTEST, MOUSEDET}) {
    const Outcome run_ =
        run({program, "--list-ports"}, {"PC_COM1=" + pty.slave, "PC_COM2=" + pty.slave});
    EXPECT_EQ(run_.status, 0);
    EXPECT_EQ(run_.err, "");
    EXPECT_FALSE(run_.out.empty());
    for (size_t at = 0, end; (end = run_.out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = run_.out.substr(at, end - at);
      EXPECT_TRUE(line.starts_with("/dev/") || line == "no serial ports found") << line;
    }
    EXPECT_FALSE(pty.touched());
    EXPECT_TRUE(pty.settings_as_before());
  }
}

// A control character typed into a value reaches the terminal as an escape, never raw: an
// escape sequence in a wrong value can neither clear the screen nor retitle the terminal.
TEST(ProgramCommandLine, ControlCharactersInAWrongValueAreWrittenAsEscapes) {
  struct Row {
    const char* program;
    std::vector<std::string> args;
    std::string said;  // in the one line on stderr
  };
  const Row rows[] = {
      {TOUCHTEST, {"--video", "\x1b[2Jvga"}, "--video: \"\\x1B[2Jvga\" is neither"},
      {TOUCHTEST, {"--scale=\x1b]0;pwned\x07"}, "--scale: \"\\x1B]0;pwned\\x07\" is not"},
      {TOUCHTEST, {"--report", "r\r\x1b[1A.txt"}, "--report: \"r\\r\\x1B[1A.txt\" ends in"},
      {MOUSEDET, {"--com1=a", "\x1b[2J"}, "unexpected argument \"\\x1B[2J\""},
  };
  for (const Row& row : rows) {
    std::vector<std::string> argv = {row.program};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    SCOPED_TRACE(::testing::PrintToString(argv));
    const Outcome run_ = run(argv, {"PC_COM1=", "PC_COM2="});
    EXPECT_EQ(run_.status, 2);
    EXPECT_NE(run_.err.find(row.said), std::string::npos) << run_.err;
    ASSERT_FALSE(run_.err.empty());
    for (size_t i = 0; i + 1 < run_.err.size(); ++i) {
      const auto byte = static_cast<unsigned char>(run_.err[i]);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "a raw " << int(byte) << " at " << i;
    }
    EXPECT_EQ(run_.err.back(), '\n');
  }
}

// A keyword in the wrong case is no path: the line that says so hints at the keyword.
TEST(ProgramCommandLine, AMistypedKeywordGetsAHint) {
  test_support::WorkDir dir;
  const Outcome by_variable = run({MOUSEDET}, {"PC_COM1=Controller", "PC_COM2="});
  EXPECT_NE(by_variable.err.find(
                "mousedet: COM1 Controller: no such device; did you mean \"controller\"?\n"),
            std::string::npos)
      << by_variable.err;
  const Outcome by_option = run({MOUSEDET, "--com1=", "--com2", "mouse-system"}, {});
  EXPECT_NE(by_option.err.find(
                "mousedet: COM2 mouse-system: no such device; did you mean \"mouse-systems\"?\n"),
            std::string::npos)
      << by_option.err;
  EXPECT_EQ(by_option.status, 1);  // no mouse found
}

}  // namespace
