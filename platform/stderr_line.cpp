#include "platform/stderr_line.h"

#include <cerrno>
#include <cstdio>

namespace pc {

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    }
  }
  return out;
}

void say_on_stderr(std::string_view line) {
  std::string text = printable(program_invocation_short_name);
  text += ": ";
  text += printable(line);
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
