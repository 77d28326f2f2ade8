#include "host/serial/port_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <tuple>

#include "host/serial/open_error_text.h"
#include "platform/stderr_line.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// The last part of a symbolic link's target: a device's driver or bus.
std::string link_name(const fs::path& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  return error ? std::string() : target.filename().string();
}

std::string first_word(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word;
}

// The driver of the hardware behind a tty. Since Linux 6.5 a serial port's device sits on the
// serial-base bus, whose drivers ("port", "ctrl") belong to the serial core; the hardware's
// own driver is on the device above them.
std::string driver_of(const fs::path& device_link) {
  std::error_code error;
  fs::path device = fs::canonical(device_link, error);
  if (error) return {};
  while (link_name(device / "subsystem") == "serial-base" && device.has_relative_path())
    device = device.parent_path();
  return link_name(device / "driver");
}

// ttyS2 before ttyS10: the digits at the end compare as numbers.
bool name_order(const std::string& a, const std::string& b) {
  auto split = [](const std::string& name) {
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    const std::string number = name.substr(digits);
    return std::tuple(name.substr(0, digits), number.size(), number);
  };
  return split(a) < split(b);
}

}  // namespace

std::vector<SerialPortInfo> find_serial_ports(const SystemRoots& roots) {
  const fs::path tty_class = fs::path(roots.sys) / "class" / "tty";
  const fs::path dev = roots.dev;

  std::set<std::string> consoles;
  {
    std::ifstream active(tty_class / "console" / "active");
    for (std::string name; active >> name;) consoles.insert(name);
  }

  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(tty_class, error)) {
    const fs::path tty = entry.path();
    std::error_code ignored;
    if (!fs::exists(tty / "device", ignored)) continue;  // virtual consoles, pseudo-terminals
    // A legacy 8250 port that no UART answers is listed with type 0 (PORT_UNKNOWN).
    if (first_word(tty / "type") == "0") continue;
    names.push_back(tty.filename().string());
  }
  std::sort(names.begin(), names.end(), name_order);

  // /dev/serial/by-id: links to the devices, by the adapter's maker, model and serial number.
  std::vector<std::pair<fs::path, std::string>> by_id;
  for (const fs::directory_entry& entry : fs::directory_iterator(dev / "serial" / "by-id", error)) {
    std::error_code ignored;
    const fs::path target = fs::weakly_canonical(entry.path(), ignored);
    if (!ignored) by_id.emplace_back(target, entry.path().string());
  }
  std::sort(by_id.begin(), by_id.end());

  std::vector<SerialPortInfo> ports;
  for (const std::string& name : names) {
    SerialPortInfo port;
    // sysfs writes a '/' in a device's name as '!'.
    std::string node = name;
    std::replace(node.begin(), node.end(), '!', '/');
    port.path = (dev / node).string();
    std::error_code ignored;
    const fs::path canonical = fs::weakly_canonical(port.path, ignored);
    for (const auto& [target, link] : by_id) {
      if (target == canonical) port.by_id.push_back(link);
    }
    port.driver = driver_of(tty_class / name / "device");
    port.console = consoles.contains(name);
    if (faccessat(AT_FDCWD, port.path.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
      port.access_error = errno;
    ports.push_back(std::move(port));
  }
  return ports;
}

std::string describe(const SerialPortInfo& port) {
  // The names are the system's and udev's, made from what a USB adapter says of itself: any
  // control character in them is written as an escape, never raw to the terminal.
  std::string line = pc::printable(port.path) + ":";
  for (const std::string& link : port.by_id) line += " " + pc::printable(link) + ";";
  line += port.driver.empty() ? " no driver named" : " driver " + pc::printable(port.driver);
  // The console is never opened, whatever its permissions say.
  if (port.console) return line + "; the system console, never used as a serial port";
  line += port.access_error == 0
              ? "; may be opened"
              : "; cannot be opened: " + open_error_text(port.access_error, port.path);
  return line;
}

}  // namespace host
