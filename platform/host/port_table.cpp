#include "platform/host/port_table.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "devices/catalog.h"
#include "platform/host/absent_line.h"
#include "platform/host/builtin_port.h"
#include "platform/host/host_capture.h"
#include "platform/host/serial_tty.h"
#include "platform/stderr_line.h"

namespace host {

PortSpec port_spec(int index) {
  const char* value = std::getenv(index == 1 ? "PC_COM2" : "PC_COM1");
  if (value == nullptr) return {PortSpec::Kind::device, index == 1 ? "/dev/ttyS1" : "/dev/ttyS0"};
  const std::string_view name = value;
  if (name.empty()) return {PortSpec::Kind::none, ""};
  if (name == "controller" || name == "mouse" || name == "mouse-systems") {
    return {PortSpec::Kind::builtin, std::string(name)};
  }
  // "replay:FILE" plays a capture back.
  if (name.starts_with("replay:")) return {PortSpec::Kind::replay, std::string(name.substr(7))};
  return {PortSpec::Kind::device, std::string(name)};
}

std::unique_ptr<pc::SerialLine> open_port(int index, const PortSpec& entry,
                                          pc::InterruptLock& interrupts,
                                          std::function<void()> wake) {
  const std::string label = index == 1 ? "COM2" : "COM1";
  switch (entry.kind) {
    case PortSpec::Kind::device: {
      TtyOptions options;
      options.label = label;
      return open_tty_port(entry.name, interrupts, std::move(wake), options);
    }
    case PortSpec::Kind::builtin:
      if (auto device = devices::make_device(entry.name)) {
        return std::make_unique<BuiltinPort>(std::move(device), interrupts, std::move(wake));
      }
      pc::say_on_stderr(pc::port_line(label, entry.name, "no such built-in device"));
      break;
    case PortSpec::Kind::replay:
      return open_replay_port(index, entry.name, interrupts, std::move(wake));
    case PortSpec::Kind::none:
      break;
  }
  return std::make_unique<AbsentLine>();
}

}  // namespace host
