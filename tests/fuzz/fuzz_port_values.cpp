// The values of PC_COM1, PC_COM2, PC_VIDEO and PC_CAPTURE, and the same values given as
// --com1, --com2, --video and --capture: what the host's settings make of them, the hint for a
// mistyped keyword, and the lines that name them.
//
// Input: byte 0 says which of the four variables are set (bits 0-3); the rest is their values
// in that order, separated by NUL bytes.
//
// Checked: each port's entry is what its value names (nothing for an empty value, a built-in
// device for a keyword, a replay for "replay:FILE", else a device path, the value itself); an
// option gives the same settings as its variable; a hint names a keyword; nothing is opened.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/program/options.h"
#include "host/program/settings.h"
#include "host/serial/port_table.h"
#include "platform/stderr_line.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "port values broken: %s\n", what.c_str());
  std::abort();
}

constexpr const char* names[4] = {"PC_COM1", "PC_COM2", "PC_VIDEO", "PC_CAPTURE"};
constexpr const char* options[4] = {"--com1", "--com2", "--video", "--capture"};

void check_entry(const host::PortEntry& entry, const std::string* value, int index) {
  using Kind = host::PortEntry::Kind;
  if (value == nullptr) {
    if (entry.kind != Kind::device || entry.name != (index == 0 ? "/dev/ttyS0" : "/dev/ttyS1"))
      fail("an unset port is not its default device");
    return;
  }
  const std::string& v = *value;
  const bool keyword =
      v == "controller" || v == "mouse" || v == "mouse-systems" || v.starts_with("controller:");
  if (v.empty()                  ? entry.kind != Kind::none
      : keyword                  ? entry.kind != Kind::builtin || entry.name != v
      : v.starts_with("replay:") ? entry.kind != Kind::replay || entry.name != v.substr(7)
                                 : entry.kind != Kind::device || entry.name != v)
    fail("the entry is not what \"" + v + "\" names");
}

bool same(const host::PortEntry& a, const host::PortEntry& b) {
  return a.kind == b.kind && a.name == b.name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t set = data[0];
  std::string values[4];
  const std::string* given[4] = {nullptr, nullptr, nullptr, nullptr};
  size_t at = 1;
  for (int i = 0; i < 4; ++i) {
    if ((set & (1 << i)) == 0) {
      unsetenv(names[i]);
      continue;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data + at), size - at);
    const size_t end = std::min(rest.find('\0'), rest.size());
    values[i] = std::string(rest.substr(0, end));
    at += std::min(end + 1, size - at);
    setenv(names[i], values[i].c_str(), 1);
    given[i] = &values[i];
  }

  const host::HostSettings from_environment = host::HostSettings::from_environment();
  for (int i = 0; i < 2; ++i) check_entry(from_environment.com[i], given[i], i);
  const bool hercules = given[2] != nullptr && *given[2] == "hercules";
  if ((from_environment.adapter == pc::Adapter::hercules) != hercules)
    fail("PC_VIDEO chose the wrong adapter");
  if (from_environment.capture != (given[3] ? *given[3] : "")) fail("PC_CAPTURE was changed");

  for (int i = 0; i < 2; ++i) {
    if (given[i] == nullptr) continue;
    const std::string hint = host::keyword_hint(*given[i]);
    if (!hint.empty() && hint.find("did you mean \"") == std::string::npos)
      fail("a hint that names no keyword: " + hint);
    pc::port_line(i == 0 ? "COM1" : "COM2", *given[i], hint);
  }

  // The same values as options, over settings from an empty environment.
  for (const char* name : names) unsetenv(name);
  std::vector<std::string> args = {"touchtest"};
  for (int i = 0; i < 4; ++i) {
    if (given[i] == nullptr) continue;
    args.push_back(options[i]);
    args.push_back(*given[i]);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  host::HostSettings from_options = host::HostSettings::from_environment();
  const host::CommandLine command_line = host::parse_command_line(
      host::Program::touchtest, static_cast<int>(args.size()), argv.data(), from_options);
  const bool video_refused = given[2] != nullptr && *given[2] != "vga" && *given[2] != "hercules";
  if (command_line.action == host::CommandLine::Action::run) {
    if (video_refused) fail("--video took \"" + *given[2] + "\"");
    for (int i = 0; i < 2; ++i) {
      if (given[i] != nullptr && !same(from_options.com[i], from_environment.com[i]))
        fail("--com" + std::to_string(i + 1) + " differs from PC_COM" + std::to_string(i + 1));
    }
    if (given[3] != nullptr && !given[3]->empty() && from_options.capture != *given[3])
      fail("--capture differs from PC_CAPTURE");
  } else if (command_line.action != host::CommandLine::Action::error) {
    fail("a value was taken for an action");
  }
  return 0;
}
