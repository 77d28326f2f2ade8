// A replay: port from the port table: a capture that cannot be read is an absent port and one
// line on stderr; a good one is a port whose far end answers as recorded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "host/serial/interrupts.h"
#include "host/serial/port_table.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
struct Collected {
  std::mutex mutex;
  std::string bytes;
  static void handler(void* self, uint8_t byte) {
    auto& c = *static_cast<Collected*>(self);
    std::lock_guard lock(c.mutex);
    c.bytes.push_back(static_cast<char>(byte));
  }
  std::string get() {
    std::lock_guard lock(mutex);
    return bytes;
  }
};

TEST(ReplayPort, FromThePortTable) {
  const fs::path dir = fs::temp_directory_path() / ("replay-port-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "good.txt") << "touchbench-capture 1\n"
                                     "0 COM2 settings 9600 8N1\n"
                                     "10 COM2 tx 52\n"
                                     "3000 COM2 rx 4F\n"
                                     "4042 COM2 rx 4B\n";
  std::ofstream(dir / "bad.txt") << "touchbench-capture 1\n0 COM2 tx\n";
  struct Row {
    std::string file;
    std::string said;  // empty: present
  };
  const Row rows[] = {
      {"good.txt", ""},
      {"missing.txt",
       "COM1 replay:" + (dir / "missing.txt").string() + ": No such file or directory"},
      {"bad.txt",
       "COM1 replay:" + (dir / "bad.txt").string() + ": line 2: tx wants one byte in hex, e.g. 0B"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    setenv("PC_COM1", ("replay:" + (dir / row.file).string()).c_str(), 1);
    host::HostInterruptLock interrupts;
    testing::internal::CaptureStderr();
    auto line = host::open_port(0, host::port_entry(0), interrupts, nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    if (!row.said.empty()) {
      EXPECT_FALSE(line->present());
      EXPECT_EQ(said, std::string(program_invocation_short_name) + ": " + row.said + "\n");
      continue;
    }
    EXPECT_TRUE(line->present());
    EXPECT_EQ(said, "");
    // COM2's capture on COM1, the only port it has: "R" is answered with "OK".
    Collected collected;
    line->set_line_settings(pc::line_settings_from_bios(pc::bios_9600_8n1));
    line->hook(&Collected::handler, &collected);
    line->set_interrupt_enable(pc::ier_received_data);
    line->set_modem_control(pc::mcr_out2);
    line->transmit('R');
    host_harness::wait_until([&] { return collected.get().size() >= 2; });
    EXPECT_EQ(collected.get(), "OK");
    line->release();
  }
  unsetenv("PC_COM1");
  fs::remove_all(dir);
}

}  // namespace
