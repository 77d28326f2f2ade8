#pragma once
// Whether a device is the machine's console, which a program must never take as a serial
// port: the system console (often /dev/ttyS0 on a server), a virtual console, or the terminal
// the program runs in.

#include <string>

namespace host {

// Where the machine names its system console.
struct ConsoleFiles {
  std::string active = "/sys/class/tty/console/active";  // "tty0 ttyS0"
  std::string consoles = "/proc/consoles";               // "ttyS0  -W- (EC p a)  4:64"
};

// Why the device at path must not be used as a serial port ("the system console", "a virtual
// console", "this program's own terminal"), or empty when it may. Nothing is opened.
std::string console_reason(const std::string& path, const ConsoleFiles& files = {});

}  // namespace host
