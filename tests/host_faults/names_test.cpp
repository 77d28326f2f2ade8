// The lines that name a port's device: one device given for both ports, something that is not
// a serial device, and names with control characters, which are shown as escapes so that a
// name can neither break the line nor drive the terminal. mousedet, on pseudo-terminals and
// files made by the test.

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/stderr_line.h"
#include "tests/support/process.h"

namespace host_faults {
namespace {

namespace fs = std::filesystem;
using namespace host_harness;

struct Pty {
  int master = -1;
  int slave = -1;
  std::string name;
  Pty() {
    char path[64];
    if (openpty(&master, &slave, path, nullptr, nullptr) == 0) name = path;
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

class PortNames : public testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "port_names_XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PortNames, EachLineSaysWhatIsWrongWithTheName) {
  Pty pty;
  ASSERT_FALSE(pty.name.empty());
  const fs::path link = dir_ / "port";
  fs::create_symlink(pty.name, link);
  const fs::path notes = dir_ / "notes.txt";
  std::ofstream(notes) << "not a port\n";
  const std::string odd = (dir_ / "x\x1b[31m\ty").string();
  struct Row {
    const char* name;
    std::string com1;
    std::string com2;
    std::string err;
  } rows[] = {
      {"the same device twice", pty.name, pty.name,
       "mousedet: COM2 " + pty.name + ": the same device as COM1\n"},
      {"the same device through a link", pty.name, link.string(),
       "mousedet: COM2 " + link.string() + ": the same device as COM1\n"},
      {"a file", notes.string(), "",
       "mousedet: COM1 " + notes.string() + ": not a serial device\n"},
      {"control characters", odd, "",
       "mousedet: COM1 " + (dir_ / "x\\x1B[31m\\ty").string() + ": no such device\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome run = run_to_end({MOUSEDET}, {"PC_COM1=" + row.com1, "PC_COM2=" + row.com2});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, row.err);
  }
}

TEST(Printable, ControlCharactersBecomeEscapes) {
  EXPECT_EQ(pc::printable("plain /dev/ttyUSB0 é"), "plain /dev/ttyUSB0 é");
  EXPECT_EQ(pc::printable("a\nb\rc\td"), "a\\nb\\rc\\td");
  EXPECT_EQ(pc::printable(std::string("\x00\x1b\x7f", 3)), "\\x00\\x1B\\x7F");
}

}  // namespace
}  // namespace host_faults
