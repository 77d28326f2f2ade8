// mousedet on the real machine: the host PC's ports and console, set up by the environment and
// the command line.
#include "host/program/host_pc.h"
#include "host/program/options.h"
#include "mousedet/mousedet.h"
#include "platform/stderr_line.h"

int main(int argc, char** argv) {
  host::HostSettings settings = host::HostSettings::from_environment();
  if (const auto status = host::read_command_line(host::Program::mousedet, argc, argv, settings))
    return *status;
  // The files of the run against each other, and the capture's directory, before any is
  // touched.
  if (const std::string clash = settings.clashing_files(); !clash.empty()) {
    pc::say_on_stderr(clash + "; nothing was started");
    return 2;
  }
  host::HostPc machine(settings);
  // A quit request while the replay was read ends it as a quit does at any other time.
  if (!machine.started()) return host::quit_signal_received() ? 0 : 2;
  return mousedet::run_mousedet(machine.pc());
}
