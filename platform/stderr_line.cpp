#include "platform/stderr_line.h"

#include <cerrno>
#include <cstdio>

namespace pc {

void say_on_stderr(std::string_view line) {
  std::string text = program_invocation_short_name;
  text += ": ";
  text += line;
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string port_line(std::string_view port, std::string_view device, std::string_view reason) {
  std::string text(port);
  text += ' ';
  text += device;
  text += ": ";
  text += reason;
  return text;
}

}  // namespace pc
