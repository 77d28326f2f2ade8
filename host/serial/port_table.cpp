#include "host/serial/port_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "devices/catalog.h"
#include "host/serial/absent_line.h"
#include "host/serial/builtin_port.h"
#include "host/serial/replay_port.h"
#include "host/serial/serial_tty.h"
#include "platform/stderr_line.h"

namespace host {

PortEntry port_entry(int index) {
  return port_entry_of(index, std::getenv(index == 1 ? "PC_COM2" : "PC_COM1"));
}

PortEntry port_entry_of(int index, const char* value) {
  if (value == nullptr) return {PortEntry::Kind::device, index == 1 ? "/dev/ttyS1" : "/dev/ttyS0"};
  const std::string_view name = value;
  if (name.empty()) return {PortEntry::Kind::none, ""};
  // "controller:rotate=3,noise=2" is the controller with a distortion; make_device reads it.
  if (devices::is_builtin_name(name)) return {PortEntry::Kind::builtin, std::string(name)};
  // "replay:FILE" plays a capture back.
  if (name.starts_with("replay:")) return {PortEntry::Kind::replay, std::string(name.substr(7))};
  return {PortEntry::Kind::device, std::string(name)};
}

namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// a and b are the same but for case and at most one letter changed, added or left out.
bool within_one_letter(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  size_t i = 0;
  while (i < a.size() && lower(a[i]) == lower(b[i])) ++i;
  if (i == a.size()) return true;
  // The first difference is the one letter: changed, or one more in b.
  auto same = [](std::string_view x, std::string_view y) {
    return std::ranges::equal(x, y, [](char p, char q) { return lower(p) == lower(q); });
  };
  return (a.size() == b.size() && same(a.substr(i + 1), b.substr(i + 1))) ||
         (a.size() < b.size() && same(a.substr(i), b.substr(i + 1)));
}

}  // namespace

std::string keyword_hint(const std::string& value) {
  struct stat st {};
  if (value.empty() || lstat(value.c_str(), &st) == 0) return "";
  auto hint = [](std::string_view keyword) {
    return "did you mean \"" + std::string(keyword) + "\"?";
  };
  for (const std::string_view keyword : {"controller", "mouse", "mouse-systems"}) {
    if (value != keyword && within_one_letter(value, keyword)) return hint(keyword);
  }
  // "replay:" is followed by the file: the value's start, a letter longer or shorter.
  constexpr std::string_view replay = "replay:";
  if (!value.starts_with(replay)) {
    for (size_t length = replay.size() - 1; length <= replay.size() + 1; ++length) {
      if (value.size() >= length &&
          within_one_letter(std::string_view(value).substr(0, length), replay))
        return hint(replay);
    }
  }
  return "";
}

std::unique_ptr<pc::SerialLine> open_port(int index, const PortEntry& entry,
                                          pc::InterruptLock& interrupts, std::function<void()> wake,
                                          SayLine say, const std::function<bool()>& stop,
                                          ProgramWait* program_wait) {
  const std::string label = index == 1 ? "COM2" : "COM1";
  if (!say) say = [](const std::string& line) { pc::say_on_stderr(line); };
  switch (entry.kind) {
    case PortEntry::Kind::device: {
      TtyOptions options;
      options.label = label;
      options.say = say;
      options.program_wait = program_wait;
      // A keyword mistyped is taken for a path; the line that says it is missing says so.
      if (std::string hint = keyword_hint(entry.name); !hint.empty()) {
        options.say = [hint = std::move(hint), say](const std::string& line) {
          say(line + "; " + hint);
        };
      }
      return open_tty_port(entry.name, interrupts, std::move(wake), options);
    }
    case PortEntry::Kind::builtin: {
      std::string why;
      if (auto device = devices::make_device(entry.name, why)) {
        return std::make_unique<BuiltinPort>(std::move(device), interrupts, std::move(wake),
                                             program_wait);
      }
      say(pc::port_line(label, entry.name, why));
      break;
    }
    case PortEntry::Kind::replay:
      return open_replay_port(index, entry.name, interrupts, std::move(wake), say, stop,
                              program_wait);
    case PortEntry::Kind::none:
      break;
  }
  return std::make_unique<AbsentLine>();
}

}  // namespace host
