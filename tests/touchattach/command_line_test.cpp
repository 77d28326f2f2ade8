// touchattach's command line: each option's value read, or refused with its reason.
#include <gtest/gtest.h>

#include "touchattach/command_line.h"

namespace {

using touchattach::CommandLine;
using touchattach::parse_command_line;

TEST(CommandLine, OptionsAreRead) {
  const CommandLine c = parse_command_line(
      {"--port", "/dev/ttyUSB0", "--name=bench 7", "--panel-size", "304.1x228.5", "--calibration",
       "cal.txt", "--release-after=350", "--record", "out.evemu"});
  ASSERT_EQ(c.action, CommandLine::Action::run) << c.error;
  EXPECT_EQ(c.port, "/dev/ttyUSB0");
  EXPECT_EQ(c.options.name, "bench 7");
  EXPECT_DOUBLE_EQ(c.options.panel_width_mm, 304.1);
  EXPECT_DOUBLE_EQ(c.options.panel_height_mm, 228.5);
  EXPECT_EQ(c.options.calibration_path, "cal.txt");
  EXPECT_EQ(c.options.release_after_ms, 350u);
  EXPECT_EQ(c.options.record_path, "out.evemu");

  const CommandLine d = parse_command_line({});
  EXPECT_EQ(d.action, CommandLine::Action::run);
  EXPECT_EQ(d.options.name, "touchbench touch screen");
  EXPECT_EQ(d.options.release_after_ms, 200u);
  EXPECT_EQ(d.options.panel_width_mm, 0);
  EXPECT_TRUE(d.port.empty());

  EXPECT_EQ(parse_command_line({"--help"}).action, CommandLine::Action::help);
  EXPECT_EQ(parse_command_line({"--version"}).action, CommandLine::Action::version);
  EXPECT_EQ(parse_command_line({"-h"}).action, CommandLine::Action::help);
  EXPECT_EQ(parse_command_line({"-V", "--help"}).action, CommandLine::Action::version);
}

TEST(CommandLine, BadValuesAreRefusedWithTheirReason) {
  struct Row {
    std::vector<std::string> args;
    std::string error;
  };
  const Row rows[] = {
      {{"--panel-size", "300"},
       "--panel-size wants the panel's width and height in mm, e.g. 300x225, not \"300\""},
      {{"--panel-size=0x100"},
       "--panel-size wants the panel's width and height in mm, e.g. 300x225, not \"0x100\""},
      {{"--release-after", "0"}, "--release-after wants milliseconds from 1 to 3600000, not \"0\""},
      {{"--release-after", "20ms"},
       "--release-after wants milliseconds from 1 to 3600000, not \"20ms\""},
      {{"--name", std::string(80, 'x')},
       "--name wants a name of 1 to 79 bytes without control characters, not \"" +
           std::string(80, 'x') + "\""},
      {{"--name", "a\nb"},
       "--name wants a name of 1 to 79 bytes without control characters, not \"a\nb\""},
      {{"--port"}, "--port wants a value"},
      {{"--colour"}, "unknown option \"--colour\""},
      {{"/dev/ttyUSB0"}, "unexpected argument \"/dev/ttyUSB0\""},
      {{"--help=yes"}, "--help takes no value"},
  };
  for (const Row& row : rows) {
    const CommandLine c = parse_command_line(row.args);
    EXPECT_EQ(c.action, CommandLine::Action::error) << row.error;
    EXPECT_EQ(c.error, row.error);
  }
}

TEST(CommandLine, HelpFitsEightyColumns) {
  const std::string help = touchattach::help_text();
  size_t start = 0;
  while (start < help.size()) {
    const size_t end = help.find('\n', start);
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
