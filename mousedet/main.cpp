// mousedet on the real machine: the host PC's ports and console, set up by the environment and
// the command line.
#include "mousedet/mousedet.h"
#include "platform/host/program/host_pc.h"
#include "platform/host/program/options.h"

int main(int argc, char** argv) {
  host::HostSettings settings = host::HostSettings::from_environment();
  if (const auto status = host::read_command_line(host::Program::mousedet, argc, argv, settings))
    return *status;
  host::HostPc machine(settings);
  // A quit request while the replay was read ends it as a quit does at any other time.
  if (!machine.started()) return host::quit_signal_received() ? 0 : 2;
  return mousedet::run_mousedet(machine.pc());
}
