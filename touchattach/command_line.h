#pragma once
// touchattach's command line, read into its options and the port to use.

#include <string>
#include <vector>

#include "touchattach/touchattach.h"

namespace touchattach {

struct CommandLine {
  enum class Action { run, help, version, error };
  Action action = Action::run;
  std::string error;  // for error: what was wrong, quoting what was typed
  Options options;
  std::string port;  // --port; empty: COM1's setting (PC_COM1, else /dev/ttyS0)
};

// The arguments after the program's name. Each option takes its value as the next argument
// or after "=" (--name=bench); "--" ends the options.
CommandLine parse_command_line(const std::vector<std::string>& args);

std::string help_text();

}  // namespace touchattach
