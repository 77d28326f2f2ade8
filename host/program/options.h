#pragma once
// The command line of the host programs, read with getopt_long over the settings the
// environment gave, so that an option wins over its variable. With no arguments the settings
// stay as the environment made them. Nothing here opens a device.
//
// Each option is one row of the table in options.cpp: its name, its value's name, its line
// of help, the programs that take it, and what it does to the settings (or, for --help,
// --version and --list-ports, what the program does instead of running).

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/program/settings.h"

namespace host {

enum class Program : unsigned char { touchtest, mousedet, touchcal };

// What a command line asks for.
struct CommandLine {
  enum class Action : unsigned char { run, help, version, list_ports, error, save_settings };
  Action action = Action::run;
  std::string error;  // for Action::error: what is wrong, naming the argument
  // The options given that the settings file holds (settings_file.h), name and value, in order:
  // what --save-settings writes.
  std::vector<std::pair<std::string, std::string>> saved;
};

// Applies the settings file (settings_file_path()) beneath what the environment already set:
// a key whose variable is set (PC_COM1, PC_COM2, PC_VIDEO) is checked but left to it. A key the
// program does not take is checked and left alone. Keys the file does not know are said once
// each on err. Returns the error, naming the file and its line, or empty.
std::string apply_settings_file(Program program, HostSettings& settings, std::FILE* err);

// Reads the arguments (argv[0] is the program's name) into settings. Stops at the first error;
// an action (the first of them) is the result only when the whole line holds no error.
// getopt_long may reorder argv.
CommandLine parse_command_line(Program program, int argc, char** argv, HostSettings& settings);

// Does what a command line that is not Action::run asks: the help, the version or the serial
// ports on out, or the error as one usage line on err. Returns the exit status: 0, or 2 for
// an error, also when out could not take what was written (one line on err says why).
int carry_out(Program program, const CommandLine& command_line, std::FILE* out, std::FILE* err);

// For main: nullopt when the program is to run with settings, else its exit status after
// carry_out on stdout and stderr.
std::optional<int> read_command_line(Program program, int argc, char** argv,
                                     HostSettings& settings);

const char* program_name(Program program);
std::string help_text(Program program);
std::string version_text(Program program);  // "touchtest 1.1\n"

}  // namespace host
