#pragma once
// The machine's serial ports as sysfs lists them, for --list-ports: the device, its names
// under /dev/serial/by-id, its driver, whether it is the system console, and whether this user
// may open it. Nothing is opened: sysfs is read, /dev is looked at with readlink and access.

#include <string>
#include <vector>

namespace host {

// Where sysfs and /dev are; a test points them at a tree of its own.
struct SystemRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
};

struct SerialPortInfo {
  std::string path;                // /dev/ttyUSB0
  std::vector<std::string> by_id;  // /dev/serial/by-id/usb-FTDI_..., sorted
  std::string driver;              // ftdi_sio, serial, ...; empty when sysfs names none
  bool console = false;            // the system console: the programs never open it
  int access_error = 0;            // 0: this user may open it for reading and writing
};

// Every tty in sysfs that has a device behind it, but for the legacy 8250 ports that no UART
// answers (their type is 0), in the order of their names (ttyS2 before ttyS10).
std::vector<SerialPortInfo> find_serial_ports(const SystemRoots& roots = {});

// The port on one line: "/dev/ttyUSB0: /dev/serial/by-id/usb-...; driver ftdi_sio; may be
// opened", or "...; cannot be opened: permission denied; add yourself to the dialout group ...".
std::string describe(const SerialPortInfo& port);

}  // namespace host
