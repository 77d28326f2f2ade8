// The port table: what PC_COM1 and PC_COM2 name, and which devices come back absent, with the
// one line that says why.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "host/serial/builtin_port.h"
#include "host/serial/interrupts.h"
#include "host/serial/open_error_text.h"
#include "host/serial/port_table.h"
#include "host/serial/serial_tty.h"
#include "tests/support/pty_pair.h"

namespace {

using host::PortEntry;
using Kind = PortEntry::Kind;

TEST(PortEntry, FromTheEnvironment) {
  struct Row {
    int index;
    std::optional<std::string> value;  // nullopt: unset
    Kind kind;
    std::string name;
  };
  const Row rows[] = {
      {0, std::nullopt, Kind::device, "/dev/ttyS0"},
      {1, std::nullopt, Kind::device, "/dev/ttyS1"},
      {0, "", Kind::none, ""},
      {1, "controller", Kind::builtin, "controller"},
      {0, "controller:swap,invert-y", Kind::builtin, "controller:swap,invert-y"},
      {0, "mouse", Kind::builtin, "mouse"},
      {1, "mouse-systems", Kind::builtin, "mouse-systems"},
      {0, "/dev/ttyUSB0", Kind::device, "/dev/ttyUSB0"},
      {1, "/dev/serial/by-id/usb-x", Kind::device, "/dev/serial/by-id/usb-x"},
      {0, "Controller", Kind::device, "Controller"},
      {1, "replay:session.log", Kind::replay, "session.log"},
  };
  for (const Row& row : rows) {
    const char* variable = row.index == 0 ? "PC_COM1" : "PC_COM2";
    SCOPED_TRACE(std::string(variable) + "=" + row.value.value_or("(unset)"));
    if (row.value) {
      setenv(variable, row.value->c_str(), 1);
    } else {
      unsetenv(variable);
    }
    const PortEntry entry = host::port_entry(row.index);
    EXPECT_EQ(entry.kind, row.kind);
    EXPECT_EQ(entry.name, row.name);
  }
  unsetenv("PC_COM1");
  unsetenv("PC_COM2");
}

struct TempFile {
  std::string path;
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/host_serial_XXXXXX";
    const int fd = mkstemp(name);
    path = name;
    std::ofstream(path) << text;
    if (fd >= 0) close(fd);
  }
  ~TempFile() { std::remove(path.c_str()); }
};

// Which devices are the console is read from two files; each names a device its own way.
TEST(OpenTtyPort, ConsoleAndUnopenableDevicesAreAbsentWithOneLine) {
  host_test::PtyPair pty;
  struct stat st {};
  ASSERT_EQ(stat(pty.slave.c_str(), &st), 0);
  const std::string pts_name = pty.slave.substr(5);  // "pts/N"
  const std::string maj_min =
      std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  TempFile regular("not a tty");

  struct Row {
    const char* what;
    std::string path, active, consoles;
    std::string said;  // empty: opened
  };
  const Row rows[] = {
      {"a free pty", pty.slave, "tty0 ttyS0", "ttyS0 -W- (EC p a) 4:64\n", ""},
      {"active names it", pty.slave, "tty0 " + pts_name, "",
       "the system console, not used as a serial port"},
      {"consoles names it", pty.slave, "",
       "ttyS0 -W- (EC p a) 4:64\n" + pts_name + " -W- (E) 1:1\n",
       "the system console, not used as a serial port"},
      {"consoles numbers it", pty.slave, "", "ttyX -W- (E) " + maj_min + "\n",
       "the system console, not used as a serial port"},
      {"nonexistent", "/dev/host_serial_test_none", "", "", "no such device"},
      {"a regular file", regular.path, "", "", "not a serial device"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFile active(row.active), consoles(row.consoles);
    host::HostInterruptLock interrupts;
    std::vector<std::string> said;
    host::TtyOptions options;
    options.label = "COM2";
    options.say = [&](const std::string& line) { said.push_back(line); };
    auto line =
        host::open_tty_port(row.path, interrupts, nullptr, options, {active.path, consoles.path});
    if (row.said.empty()) {
      EXPECT_TRUE(line->present());
      EXPECT_TRUE(said.empty());
    } else {
      EXPECT_FALSE(line->present());
      EXPECT_FALSE(line->transmitter_empty());
      EXPECT_EQ(line->receive(), -1);
      EXPECT_EQ(said, std::vector<std::string>{"COM2 " + row.path + ": " + row.said});
    }
  }
}

TEST(OpenTtyPort, PermissionDeniedNamesTheGroupThatMayOpenTheDevice) {
  EXPECT_EQ(host::open_error_text(EACCES),
            "permission denied; add yourself to the dialout group with "
            "\"sudo usermod -aG dialout $USER\", then log in again");
  // The device's own group and mode decide the advice: a file stands in for the device.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("perm-" + std::to_string(getpid()))).string();
  std::ofstream(path) << "";
  ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  const group* root_group = getgrgid(0);
  ASSERT_NE(root_group, nullptr);
  const std::string group_name = root_group->gr_name;
  ASSERT_EQ(chmod(path.c_str(), 0660), 0);
  EXPECT_EQ(host::open_error_text(EACCES, path),
            "permission denied; add yourself to the " + group_name +
                " group with \"sudo usermod -aG " + group_name + " $USER\", then log in again");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(host::open_error_text(EPERM, path),
            "permission denied; only its owner (root) may open it, mode 0600");
  std::filesystem::remove(path);
}

TEST(OpenPort, EachKindOfEntry) {
  host::HostInterruptLock interrupts;
  struct Row {
    PortEntry entry;
    bool present;
    std::string said;
  };
  const Row rows[] = {
      {{Kind::none, ""}, false, ""},
      {{Kind::replay, "x.log"}, false, "COM1 replay:x.log: No such file or directory\n"},
      {{Kind::builtin, "controller"}, true, ""},
      {{Kind::builtin, "mouse"}, true, ""},
      {{Kind::builtin, "plotter"}, false, "COM1 plotter: no such built-in device\n"},
      {{Kind::builtin, "controller:rotate=3,noise=2"}, true, ""},
      {{Kind::builtin, "controller:rotate=3,nois=2"},
       false,
       "COM1 controller:rotate=3,nois=2: \"nois=2\" is none of rotate=, scale=, offset=, swap, "
       "invert-x, invert-y, noise=, seed=\n"},
      {{Kind::device, "/dev/host_serial_test_none"},
       false,
       "COM1 /dev/host_serial_test_none: no such device\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry.name);
    testing::internal::CaptureStderr();
    auto line = host::open_port(0, row.entry, interrupts, nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line->present(), row.present);
    EXPECT_EQ(said,
              row.said.empty() ? "" : std::string(program_invocation_short_name) + ": " + row.said);
  }
}

}  // namespace
