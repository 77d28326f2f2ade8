// --list-ports on a sysfs and a /dev of the test's own: which ttys count as serial ports,
// their drivers (also behind the serial core's own devices), their /dev/serial/by-id names,
// the console, and whether this user may open them; and no device node is opened for it.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/serial/port_list.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;

// A sysfs and a /dev, as the kernel and udev lay them out, under root.
struct FakeSystem {
  fs::path root;
  fs::path sys;
  fs::path dev;

  explicit FakeSystem(const fs::path& where) : root(where), sys(where / "sys"), dev(where / "dev") {
    fs::create_directories(dev / "serial" / "by-id");
    fs::create_directories(sys / "class" / "tty");
    // Anyone may look at the tree: the test may look at it as another user.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }

  // A bus's driver, and a device on that bus bound to it.
  void device(const std::string& path, const std::string& bus, const std::string& driver) {
    const fs::path at = sys / "devices" / path;
    fs::create_directories(at);
    fs::create_directories(sys / "bus" / bus / "drivers" / driver);
    fs::create_directory_symlink(fs::relative(sys / "bus" / bus, at), at / "subsystem");
    fs::create_directory_symlink(fs::relative(sys / "bus" / bus / "drivers" / driver, at),
                                 at / "driver");
  }
  // The tty NAME of the device at path, listed in class/tty; type is its UART's type, or
  // empty for a tty that has none.
  void tty(const std::string& name, const std::string& path, const std::string& type) {
    const fs::path at = sys / "devices" / path / "tty" / name;
    fs::create_directories(at);
    fs::create_directory_symlink("../..", at / "device");
    if (!type.empty()) std::ofstream(at / "type") << type << "\n";
    fs::create_directory_symlink(fs::relative(at, sys / "class" / "tty"),
                                 sys / "class" / "tty" / name);
  }
  // A device node (a plain file here) with these permissions.
  void node(const std::string& name, fs::perms perms) {
    std::ofstream(dev / name).put('\0');
    fs::permissions(dev / name, perms);
  }
  void by_id(const std::string& name, const std::string& target) {
    fs::create_symlink("../../" + target, dev / "serial" / "by-id" / name);
  }
};

// What find_serial_ports sees and says, as a user who is not root: root may open anything.
std::vector<std::string> listing(const host::SystemRoots& roots) {
  auto lines = [&] {
    std::vector<std::string> out;
    for (const host::SerialPortInfo& port : host::find_serial_ports(roots))
      out.push_back(host::describe(port));
    return out;
  };
  if (geteuid() != 0) return lines();
  int fds[2];
  if (pipe(fds) != 0) return {"no pipe"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    std::string text;
    for (const std::string& line : lines()) text += line + "\n";
    [[maybe_unused]] const ssize_t n = write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> out;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(text.substr(at, end - at));
  return out;
}

TEST(ListPorts, TheSerialPortsOfAFakeSystem) {
  test_support::WorkDir dir;
  FakeSystem fake(dir.path());
  using fs::perms;
  const perms anyone = perms::owner_read | perms::owner_write | perms::group_read |
                       perms::group_write | perms::others_read | perms::others_write;
  const perms owner_only = perms::owner_read | perms::owner_write;

  // A 16550 since Linux 6.5: the tty's device is the serial core's port, under its
  // controller, under the hardware that the "serial" driver drives. It is the console.
  fake.device("pnp0/00:00", "pnp", "serial");
  fake.device("pnp0/00:00/00:00:0", "serial-base", "ctrl");
  fake.device("pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port");
  fake.tty("ttyS0", "pnp0/00:00/00:00:0/00:00:0.0", "4");
  fake.node("ttyS0", anyone);
  // Legacy ports on the 8250 platform device: no UART at ttyS1 (type 0), ttyS2 and ttyS10
  // are there, ttyS10 without a device node.
  fake.device("platform/serial8250", "platform", "serial8250");
  fake.tty("ttyS1", "platform/serial8250", "0");
  fake.tty("ttyS2", "platform/serial8250", "4");
  fake.tty("ttyS10", "platform/serial8250", "4");
  fake.node("ttyS1", anyone);
  fake.node("ttyS2", anyone);
  // A USB adapter with its by-id name, and a USB modem this user may not open.
  fake.device("pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
  fake.tty("ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "");
  fake.node("ttyUSB0", anyone);
  fake.by_id("usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0", "ttyUSB0");
  fake.device("pci0000:00/usb1/1-2/1-2:1.0", "usb", "cdc_acm");
  fake.tty("ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0", "");
  fake.node("ttyACM0", owner_only);
  fake.by_id("usb-Arduino_Uno_8573531-if00", "ttyACM0");
  // Ttys without a device behind them are no serial ports.
  fs::create_directories(fake.sys / "class" / "tty" / "tty0");
  fs::create_directories(fake.sys / "class" / "tty" / "console");
  std::ofstream(fake.sys / "class" / "tty" / "console" / "active") << "tty0 ttyS0\n";
  fs::create_directories(fake.sys / "class" / "tty" / "ptmx");

  // Nothing in /dev may be opened.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, fake.dev.c_str(), IN_OPEN), 0);

  const std::string dev = fake.dev.string();
  // The node is its owner's alone: no group to join would let anyone else open it.
  const std::string denied =
      "cannot be opened: permission denied; only its owner (root) may open it, mode 0600";
  const std::vector<std::string> expected = {
      dev + "/ttyACM0: " + dev + "/serial/by-id/usb-Arduino_Uno_8573531-if00; driver cdc_acm; " +
          denied,
      dev + "/ttyS0: driver serial; the system console, never used as a serial port",
      dev + "/ttyS2: driver serial8250; may be opened",
      dev + "/ttyS10: driver serial8250; cannot be opened: no such device",
      dev + "/ttyUSB0: " + dev +
          "/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0; driver ftdi_sio; may be "
          "opened",
  };
  EXPECT_EQ(listing({fake.sys.string(), dev}), expected);

  // Opening a folder (by-id) is fine; opening a file is not.
  alignas(inotify_event) char events[4096];
  std::vector<std::string> opened;
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (!(event->mask & IN_ISDIR) && event->len > 0) opened.emplace_back(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_TRUE(opened.empty()) << ::testing::PrintToString(opened);
}

// udev makes a by-id name from what the adapter says of itself: a control character in it
// (here an escape sequence that would clear the screen, a line end that would forge a line of
// the listing) is written as an escape.
TEST(ListPorts, ControlCharactersInNamesAreWrittenAsEscapes) {
  test_support::WorkDir dir;
  FakeSystem fake(dir.path());
  const auto anyone = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
                      fs::perms::others_write;
  fake.device("pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
  fake.tty("ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "");
  fake.node("ttyUSB0", anyone);
  fake.by_id("usb-Evil\x1b[2J\nfake: may be opened-if00-port0", "ttyUSB0");
  const std::string dev = fake.dev.string();
  EXPECT_EQ(listing({fake.sys.string(), dev}),
            std::vector<std::string>{dev + "/ttyUSB0: " + dev +
                                     "/serial/by-id/usb-Evil\\x1B[2J\\nfake: may be "
                                     "opened-if00-port0; driver ftdi_sio; may be opened"});
}

TEST(ListPorts, NoSysfsAndNoDevAreNoPorts) {
  test_support::WorkDir dir;
  EXPECT_TRUE(
      host::find_serial_ports({(dir.path() / "sys").string(), (dir.path() / "dev").string()})
          .empty());
}

}  // namespace
