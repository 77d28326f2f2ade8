#include "host/serial/replay_port.h"

#include <utility>

#include "devices/replay_device.h"
#include "host/serial/absent_line.h"
#include "host/serial/builtin_port.h"
#include "platform/capture/event_source.h"
#include "platform/capture/format.h"
#include "platform/stderr_line.h"

namespace host {

std::unique_ptr<pc::SerialLine> open_replay_port(int index, const std::string& path,
                                                 pc::InterruptLock& interrupts,
                                                 std::function<void()> wake,
                                                 const std::function<void(const std::string&)>& say,
                                                 const std::function<bool()>& stop,
                                                 ProgramWait* program_wait) {
  // Read through once, for its errors and its ports; the device reads it again as it plays.
  bool has[2] = {false, false};
  capture::Parsed parsed;
  const std::shared_ptr<const capture::CaptureFile> file = capture::CaptureFile::open(
      path, stop,
      [&](const capture::Event& e) {
        if (e.port < capture::port_pc) has[e.port] = true;
      },
      parsed);
  if (file == nullptr) {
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
  // That port's events, or, when the capture has none of its own, the only port's it has.
  const int own = index & 1;
  const int chosen = !has[own] && has[1 - own] ? 1 - own : own;
  auto device = std::make_unique<devices::ReplayDevice>(file->port(chosen));
  return std::make_unique<BuiltinPort>(std::move(device), interrupts, std::move(wake),
                                       program_wait);
}

}  // namespace host
