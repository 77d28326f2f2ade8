// touchtest on the real machine: the host PC's ports, window, keyboard and clock.
#include "platform/host/host_pc.h"
#include "touchtest/touchtest.h"

int main() {
  host::HostPc machine;
  return touchtest::run_touchtest(machine.pc());
}
