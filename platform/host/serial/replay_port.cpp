#include "platform/host/serial/replay_port.h"

#include <utility>

#include "devices/replay_device.h"
#include "platform/capture/format.h"
#include "platform/host/serial/absent_line.h"
#include "platform/host/serial/builtin_port.h"
#include "platform/stderr_line.h"

namespace host {

std::unique_ptr<pc::SerialLine> open_replay_port(int index, const std::string& path,
                                                 pc::InterruptLock& interrupts,
                                                 std::function<void()> wake,
                                                 const std::function<void(const std::string&)>& say,
                                                 const std::function<bool()>& stop) {
  const capture::Parsed parsed = capture::read_file(path, stop);
  if (!parsed.ok()) {
    if (stop && stop()) return std::make_unique<AbsentLine>();  // ending: nothing to say
    const std::string line =
        pc::port_line(index == 1 ? "COM2" : "COM1", "replay:" + path, parsed.error);
    if (say) {
      say(line);
    } else {
      pc::say_on_stderr(line);
    }
    return std::make_unique<AbsentLine>();
  }
  if (!parsed.warning.empty()) {
    const std::string line =
        pc::port_line(index == 1 ? "COM2" : "COM1", "replay:" + path, parsed.warning);
    if (say) {
      say(line);
    } else {
      pc::say_on_stderr(line);
    }
  }
  auto device = std::make_unique<devices::ReplayDevice>(
      devices::ReplayDevice::Settings{capture::events_for_port(parsed.events, index)});
  return std::make_unique<BuiltinPort>(std::move(device), interrupts, std::move(wake));
}

}  // namespace host
