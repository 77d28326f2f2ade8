// touchtest on the real machine: the host PC's ports, window, keyboard and clock, set up by
// the environment and the command line.
#include "platform/host/host_pc.h"
#include "platform/host/options.h"
#include "touchtest/touchtest.h"

int main(int argc, char** argv) {
  host::HostSettings settings = host::HostSettings::from_environment();
  if (const auto status = host::read_command_line(host::Program::touchtest, argc, argv, settings))
    return *status;
  settings.needs_window = true;
  host::HostPc machine(settings);
  if (!machine.started()) return 2;
  return touchtest::run_touchtest(machine.pc());
}
