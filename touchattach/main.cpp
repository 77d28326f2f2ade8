// touchattach on the real machine: the command line, the host PC's port and console (no
// window, no keys), and the kernel's input devices through uinput.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "host/input/uinput_devices.h"
#include "host/program/host_pc.h"
#include "host/program/settings.h"
#include "host/serial/port_table.h"
#include "platform/stderr_line.h"
#include "touchattach/command_line.h"
#include "touchattach/touchattach.h"

namespace {

// SIGHUP asks for the calibration file to be read again; it does not end the program.
std::atomic<bool> reload_signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_hangup(int) {
  reload_signalled.store(true);
}

void reload_on_hangup() {
  struct sigaction action {};
  action.sa_handler = on_hangup;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  using touchattach::CommandLine;
  const CommandLine command_line =
      touchattach::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  switch (command_line.action) {
    case CommandLine::Action::help:
      std::fputs(touchattach::help_text().c_str(), stdout);
      return 0;
    case CommandLine::Action::version:
      std::fputs("touchattach " TB_VERSION "\n", stdout);
      return 0;
    case CommandLine::Action::error:
      pc::say_on_stderr(command_line.error +
                        "; usage: touchattach [OPTION]... (touchattach --help lists them)");
      return 2;
    case CommandLine::Action::run:
      break;
  }

  // Without uinput there is nothing to attach to, unless the events are recorded.
  host::UinputDevices uinput;
  std::string why;
  const bool kernel_devices = uinput.available(why);
  if (!kernel_devices) {
    if (command_line.options.record_path.empty()) {
      pc::say_on_stderr(why);
      return 2;
    }
    pc::say_on_stderr(why + "; the events are only recorded");
  }

  host::HostSettings settings = host::HostSettings::from_environment();
  if (!command_line.port.empty())
    settings.com[0] = host::port_entry_of(0, command_line.port.c_str());
  settings.com[1] = {};  // only COM1 is looked at: nothing else is opened
  settings.reads_keys = false;
  settings.program = "touchattach " TB_VERSION;
  host::HostPc machine(settings);
  if (!machine.started()) return 2;
  reload_on_hangup();
  touchattach::Hooks hooks;
  hooks.reload_requested = [] { return reload_signalled.exchange(false); };
  return touchattach::run_touchattach(machine.pc(), kernel_devices ? &uinput : nullptr,
                                      command_line.options, hooks);
}
