#include "host/window/window_title.h"

namespace host {

std::string window_title(std::string_view program, const PortEntry (&com)[2],
                         const std::string (&failures)[2]) {
  std::string ports;
  for (int i = 0; i < 2; ++i) {
    const PortEntry& entry = com[i];
    if (entry.kind == PortEntry::Kind::none) continue;
    if (!ports.empty()) ports += ", ";
    if (!failures[i].empty()) {
      ports += failures[i].substr(0, failures[i].find("; "));
      continue;
    }
    ports += (i == 1 ? "COM2 " : "COM1 ") + entry.name;
    if (entry.kind == PortEntry::Kind::replay) ports += " (replay)";
  }
  return std::string(program) + ": " + (ports.empty() ? "no ports" : ports);
}

}  // namespace host
