// A program without a window waits on the terminal, in the console's own program's wait: what
// its ports receive meanwhile is delivered by the program's thread, and ends the idle.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

#include "host/program/host_console.h"
#include "host/program/screen.h"
#include "host/serial/interrupts.h"
#include "host/serial/port_table.h"
#include "platform/video.h"
#include "tests/support/program_thread.h"
#include "tests/support/pty_pair.h"

namespace {

using host_test::asleep_in_epoll;
using host_test::PtyPair;
using host_test::sleeps_of_others;
using host_test::task_file;
using host_test::thread_id;
using host_test::ThreadCollector;

struct Row {
  const char* what;
  // The port to open, given the pseudo-terminal whose master is the far end.
  std::function<host::PortEntry(const PtyPair&)> entry;
  pc::LineSettings settings;
  // Makes the far end send, from another thread while the program waits; what it sends.
  std::function<void(const PtyPair&, pc::SerialLine&)> send;
  std::string sent;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.what;
}

class ConsoleWait : public ::testing::TestWithParam<Row> {};

// The program idles with no end in sight: only what the port receives ends it.
TEST_P(ConsoleWait, TheIdleProgramDeliversWhatItsPortReceivesAndNobodyElseWakes) {
  const Row& row = GetParam();
  PtyPair pty;
  pc::VideoAdapter video(pc::Adapter::vga);
  host::NoScreen window;
  std::atomic<bool> signalled{false};
  host::HostConsole console(video, window, signalled);
  console.set_reads_keys(false);
  ASSERT_NE(console.program_wait(), nullptr);
  host::HostInterruptLock interrupts;  // this thread is the program's
  const auto line = host::open_port(
      0, row.entry(pty), interrupts, [&] { console.wake(); }, {}, {}, console.program_wait());
  ASSERT_TRUE(line->present());
  const pid_t program = thread_id();
  if (task_file(program, "syscall").empty()) GTEST_SKIP() << "/proc/self/task/*/syscall unreadable";

  ThreadCollector got;
  line->set_line_settings(row.settings);
  line->set_interrupt_enable(pc::ier_received_data);
  line->set_modem_control(pc::mcr_out2);
  line->hook(&ThreadCollector::handler, &got);
  // Let the port's thread take the work the registers gave it, and settle in its own wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const long others_slept = sleeps_of_others({program});

  std::thread far_end([&] {
    const auto give_up = std::chrono::steady_clock::now() + host_harness::default_deadline;
    while (!asleep_in_epoll(program) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    row.send(pty, *line);
  });
  const auto give_up = std::chrono::steady_clock::now() + host_harness::default_deadline;
  while (got.size() < row.sent.size() && std::chrono::steady_clock::now() < give_up)
    console.idle(1u << 30);
  far_end.join();
  EXPECT_EQ(sleeps_of_others({program}), others_slept) << "the port's own thread woke";
  std::lock_guard lock(got.mutex);
  EXPECT_EQ(got.bytes, row.sent);
  EXPECT_EQ(std::count(got.threads.begin(), got.threads.end(), program),
            static_cast<long>(row.sent.size()));
  line->release();
}

INSTANTIATE_TEST_SUITE_P(
    Ports, ConsoleWait,
    ::testing::Values(Row{"a pseudo-terminal",
                          [](const PtyPair& pty) {
                            return host::PortEntry{host::PortEntry::Kind::device, pty.slave};
                          },
                          pc::line_settings_from_bios(pc::bios_9600_8n1),
                          [](const PtyPair& pty, pc::SerialLine&) { pty.write("abcde"); }, "abcde"},
                      // Powered up, the mouse identifies itself a few milliseconds later.
                      Row{"the built-in mouse",
                          [](const PtyPair&) {
                            return host::PortEntry{host::PortEntry::Kind::builtin, "mouse"};
                          },
                          pc::line_settings_from_bios(pc::bios_1200_7n1),
                          [](const PtyPair&, pc::SerialLine& line) {
                            line.set_modem_control(pc::mcr_out2 | pc::mcr_dtr | pc::mcr_rts);
                          },
                          "M"}),
    [](const ::testing::TestParamInfo<Row>& info) {
      std::string name;
      for (const char c : std::string(info.param.what))
        if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
      return name;
    });

}  // namespace
