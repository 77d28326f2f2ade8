#include "mousedet/mousedet.h"
#include "platform/host/host_pc.h"

int main() {
  host::HostPc machine;
  return mousedet::run_mousedet(machine.pc());
}
