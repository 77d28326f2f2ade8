// The option table: each option and its environment twin give the same settings, an option
// wins over its variable, and what the parser does not take is named in its error.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/program/options.h"
#include "host/serial/port_table.h"
#include "tests/support/work_dir.h"

namespace {

using host::CommandLine;
using host::HostSettings;
using host::Program;
using Action = CommandLine::Action;

const char* const variables[] = {"PC_COM1", "PC_COM2", "PC_VIDEO", "PC_CAPTURE"};

// The variables as a row sets them, put back as they were afterwards.
class Environment {
 public:
  Environment() {
    for (const char* name : variables) {
      const char* value = getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    clear();
  }
  ~Environment() {
    for (size_t i = 0; i < std::size(variables); ++i) {
      if (saved_[i]) {
        setenv(variables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(variables[i]);
      }
    }
  }
  void clear() {
    for (const char* name : variables) unsetenv(name);
  }
  void set(const std::string& assignment) {
    const size_t equals = assignment.find('=');
    setenv(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(), 1);
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

std::string describe(const host::PortEntry& port) {
  static const char* const kinds[] = {"none", "device", "builtin", "replay"};
  return std::string(kinds[static_cast<int>(port.kind)]) + ":" + port.name;
}

// The settings in one line, so that a row names what it expects.
std::string describe(const HostSettings& s) {
  return "com1=" + describe(s.com[0]) + " com2=" + describe(s.com[1]) +
         " video=" + (s.adapter == pc::Adapter::hercules ? "hercules" : "vga") +
         " capture=" + s.capture + " fullscreen=" + (s.fullscreen ? "1" : "0") +
         " scale=" + std::to_string(s.scale);
}

struct Parsed {
  CommandLine command_line;
  HostSettings settings;
};

// The environment's settings, then the arguments over them, as main does.
Parsed parse(Program program, std::vector<std::string> args) {
  args.insert(args.begin(), host::program_name(program));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Parsed parsed{{}, HostSettings::from_environment()};
  parsed.command_line = host::parse_command_line(program, static_cast<int>(args.size()),
                                                 argv.data(), parsed.settings);
  return parsed;
}

constexpr const char* defaults =
    "com1=device:/dev/ttyS0 com2=device:/dev/ttyS1 video=vga capture= fullscreen=0 scale=0";

TEST(CommandLine, EachOptionGivesWhatItsVariableGivesAndWinsOverIt) {
  struct Row {
    std::string variable;           // NAME=value
    std::vector<std::string> args;  // the option with the same value
    std::string other;              // the variable with another value, which the option beats
    std::string expected;
  };
  const Row rows[] = {
      {"PC_COM1=/dev/ttyUSB0",
       {"--com1", "/dev/ttyUSB0"},
       "PC_COM1=mouse",
       "com1=device:/dev/ttyUSB0 com2=device:/dev/ttyS1"},
      {"PC_COM1=", {"--com1="}, "PC_COM1=/dev/ttyUSB0", "com1=none: com2=device:/dev/ttyS1"},
      {"PC_COM1=", {"--com1", ""}, "PC_COM1=controller", "com1=none: com2=device:/dev/ttyS1"},
      {"PC_COM2=controller",
       {"--com2=controller"},
       "PC_COM2=",
       "com1=device:/dev/ttyS0 com2=builtin:controller"},
      {"PC_COM2=mouse-systems",
       {"--com2", "mouse-systems"},
       "PC_COM2=mouse",
       "com1=device:/dev/ttyS0 com2=builtin:mouse-systems"},
      {"PC_COM2=replay:s.txt",
       {"--com2", "replay:s.txt"},
       "PC_COM2=controller",
       "com1=device:/dev/ttyS0 com2=replay:s.txt"},
      {"PC_VIDEO=hercules",
       {"--video", "hercules"},
       "PC_VIDEO=vga",
       "com1=device:/dev/ttyS0 com2=device:/dev/ttyS1 video=hercules"},
      {"PC_VIDEO=vga",
       {"--video=vga"},
       "PC_VIDEO=hercules",
       "com1=device:/dev/ttyS0 com2=device:/dev/ttyS1 video=vga"},
      {"PC_CAPTURE=s.txt",
       {"--capture", "s.txt"},
       "PC_CAPTURE=other.txt",
       "com1=device:/dev/ttyS0 com2=device:/dev/ttyS1 video=vga capture=s.txt"},
      {"PC_CAPTURE=",
       {"--capture="},
       "PC_CAPTURE=other.txt",
       "com1=device:/dev/ttyS0 com2=device:/dev/ttyS1 video=vga capture= "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.variable + " / " + row.other);
    Environment environment;
    environment.set(row.variable);
    const Parsed by_variable = parse(Program::touchtest, {});
    EXPECT_EQ(by_variable.command_line.action, Action::run);
    EXPECT_EQ(describe(by_variable.settings).substr(0, row.expected.size()), row.expected);

    environment.clear();
    const Parsed by_option = parse(Program::touchtest, row.args);
    EXPECT_EQ(by_option.command_line.action, Action::run) << by_option.command_line.error;
    EXPECT_EQ(describe(by_option.settings).substr(0, row.expected.size()), row.expected);

    environment.set(row.other);
    const Parsed both = parse(Program::touchtest, row.args);
    EXPECT_EQ(describe(both.settings), describe(by_option.settings));
  }
}

TEST(CommandLine, NoArgumentsLeaveTheEnvironmentsSettings) {
  Environment environment;
  EXPECT_EQ(describe(parse(Program::touchtest, {}).settings), defaults);
  environment.set("PC_COM1=controller");
  environment.set("PC_COM2=");
  environment.set("PC_VIDEO=hercules");
  environment.set("PC_CAPTURE=run.txt");
  for (const Program program : {Program::touchtest, Program::mousedet}) {
    const Parsed parsed = parse(program, {});
    EXPECT_EQ(parsed.command_line.action, Action::run);
    EXPECT_EQ(describe(parsed.settings),
              "com1=builtin:controller com2=none: video=hercules capture=run.txt fullscreen=0 "
              "scale=0");
  }
}

TEST(CommandLine, WindowOptionsAndActions) {
  Environment environment;
  struct Row {
    std::vector<std::string> args;
    Action action;
    std::string settings;  // empty: not looked at
  };
  const Row rows[] = {
      {{"--fullscreen"},
       Action::run,
       "com1=device:/dev/ttyS0 com2=device:/dev/ttyS1 video=vga capture= fullscreen=1 scale=0"},
      {{"--scale", "3"},
       Action::run,
       "com1=device:/dev/ttyS0 com2=device:/dev/ttyS1 video=vga capture= fullscreen=0 scale=3"},
      {{"--scale=1", "--fullscreen", "--com1", "controller", "--com2", ""},
       Action::run,
       "com1=builtin:controller com2=none: video=vga capture= fullscreen=1 scale=1"},
      {{"--help"}, Action::help, ""},
      {{"--version"}, Action::version, ""},
      {{"-h"}, Action::help, ""},
      {{"-V"}, Action::version, ""},
      {{"-Vh"}, Action::version, ""},
      {{"--vers"}, Action::version, ""},  // a long option may be cut short while unambiguous
      {{"--list-ports"}, Action::list_ports, ""},
      // An action is taken only from a line without a mistake; the first action wins.
      {{"--help", "--frob"}, Action::error, ""},
      {{"--frob", "--help"}, Action::error, ""},
      {{"--help", "stray"}, Action::error, ""},
      {{"--com1", "mouse", "--version", "stray"}, Action::error, ""},
      {{"--version", "--scale", "9"}, Action::error, ""},
      {{"--list-ports", "--help"}, Action::list_ports, ""},
      {{"--help", "--version", "--com1", "mouse"}, Action::help, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Parsed parsed = parse(Program::touchtest, row.args);
    EXPECT_EQ(parsed.command_line.action, row.action) << parsed.command_line.error;
    if (!row.settings.empty()) {
      EXPECT_EQ(describe(parsed.settings), row.settings);
    }
  }
}

TEST(CommandLine, WhatIsNotTakenIsNamed) {
  Environment environment;
  struct Row {
    Program program;
    std::vector<std::string> args;
    std::string error;
  };
  const Row rows[] = {
      {Program::touchtest, {"--frob"}, "unknown option \"--frob\""},
      {Program::touchtest, {"--frob=1"}, "unknown option \"--frob=1\""},
      {Program::mousedet, {"-q"}, "unknown option \"-q\""},
      {Program::touchtest, {"-v"}, "unknown option \"-v\""},
      {Program::touchtest, {"-xv"}, "unknown option \"-x\""},
      {Program::touchtest, {"--com"}, "ambiguous option \"--com\""},
      {Program::touchtest, {"--help=yes"}, "option --help takes no value"},
      {Program::touchtest, {"--com1"}, "option --com1 needs a value (DEV)"},
      {Program::mousedet, {"--capture"}, "option --capture needs a value (FILE)"},
      {Program::touchtest, {"stray"}, "unexpected argument \"stray\""},
      {Program::mousedet, {"--com1", "mouse", "stray"}, "unexpected argument \"stray\""},
      {Program::touchtest, {"--", "--help"}, "unexpected argument \"--help\""},
      {Program::touchtest, {"--video", "ega"}, "--video: \"ega\" is neither vga nor hercules"},
      {Program::touchtest, {"--scale", "0"}, "--scale: \"0\" is not a whole number from 1 to 8"},
      {Program::touchtest, {"--scale", "9"}, "--scale: \"9\" is not a whole number from 1 to 8"},
      {Program::touchtest, {"--scale", "2x"}, "--scale: \"2x\" is not a whole number from 1 to 8"},
      {Program::touchtest, {"--scale="}, "--scale: \"\" is not a whole number from 1 to 8"},
      // The window's options are touchtest's alone.
      {Program::mousedet, {"--video", "vga"}, "unknown option \"--video\""},
      {Program::mousedet, {"--fullscreen"}, "unknown option \"--fullscreen\""},
      {Program::mousedet, {"--scale=2"}, "unknown option \"--scale=2\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Parsed parsed = parse(row.program, row.args);
    EXPECT_EQ(parsed.command_line.action, Action::error);
    EXPECT_EQ(parsed.command_line.error, row.error);
  }
}

// The panel's size and identity, for the capture: touchtest and touchcal take them, each value
// checked before anything starts.
TEST(CommandLine, WhatIsSaidOfThePanelIsKeptForTheCapture) {
  Environment environment;
  for (const Program program : {Program::touchtest, Program::touchcal}) {
    const Parsed parsed = parse(program, {"--panel-size", "304.5x228", "--serial", "SN\t7",
                                          "--operator", "J. Smith", "--note", "a\nb"});
    EXPECT_EQ(parsed.command_line.action, Action::run) << parsed.command_line.error;
    EXPECT_EQ(parsed.settings.panel_size, "304.5x228");
    EXPECT_EQ(parsed.settings.serial, "SN\t7");
    EXPECT_EQ(parsed.settings.operator_name, "J. Smith");
    EXPECT_EQ(parsed.settings.note, "a\nb");
  }
  struct Row {
    Program program;
    std::vector<std::string> args;
    std::string error;
  };
  const Row rows[] = {
      {Program::touchtest,
       {"--panel-size", "304"},
       "--panel-size: \"304\" is not a width and height in mm, e.g. 304x228"},
      {Program::touchtest,
       {"--panel-size=0x228"},
       "--panel-size: \"0x228\" is not a width and height in mm, e.g. 304x228"},
      {Program::touchtest, {"--serial", ""}, "--serial needs a text"},
      {Program::touchcal, {"--operator="}, "--operator needs a text"},
      {Program::touchtest, {"--note", std::string(1025, 'n')}, "--note is longer than 1024 bytes"},
      {Program::mousedet, {"--serial", "1"}, "unknown option \"--serial\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Parsed parsed = parse(row.program, row.args);
    EXPECT_EQ(parsed.command_line.action, Action::error);
    EXPECT_EQ(parsed.command_line.error, row.error);
  }
}

TEST(KeywordHint, AKeywordMistypedByCaseOrOneLetter) {
  struct Row {
    const char* value;
    const char* hint;  // the keyword hinted at, or "" for none
  };
  const Row rows[] = {
      {"Controller", "controller"},
      {"CONTROLLER", "controller"},
      {"controler", "controller"},
      {"controllers", "controller"},
      {"contrpller", "controller"},
      {"Mouse", "mouse"},
      {"mous", "mouse"},
      {"mouse-system", "mouse-systems"},
      {"Mouse-Systems", "mouse-systems"},
      {"mouse_systems", "mouse-systems"},
      {"Replay:session.txt", "replay:"},
      {"replay;session.txt", "replay:"},
      {"replaysession.txt", "replay:"},
      // The keywords themselves, paths, and words further off get none.
      {"controller", ""},
      {"mouse", ""},
      {"replay:session.txt", ""},
      {"contrroler", ""},
      {"mice", ""},
      {"/dev/ttyUSB0", ""},
      {"Mouse.txt", ""},
      {"", ""},
      {"controllers", ""},  // once it is a file in the current directory
  };
  test_support::WorkDir dir;
  const size_t before_file = std::size(rows) - 1;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    if (i == before_file) std::fclose(std::fopen("controllers", "w"));
    SCOPED_TRACE(row.value);
    const std::string expected =
        *row.hint ? std::string("did you mean \"") + row.hint + "\"?" : std::string();
    EXPECT_EQ(host::keyword_hint(row.value), expected);
  }
}

}  // namespace
