// The tty serial line on pseudo-terminals: line settings as the far end sees them, bytes both
// ways, when the interrupt delivers, the modem-line calls, exclusive use and a lost far end.

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/serial/interrupts.h"
#include "host/serial/program_wait.h"
#include "host/serial/serial_tty.h"
#include "tests/support/program_thread.h"
#include "tests/support/pty_pair.h"

namespace {

using host::TtySerialLine;
using host_test::asleep_in_epoll;
using host_test::Collector;
using host_test::eventually;
using host_test::PtyPair;
using host_test::sleeps_of_others;
using host_test::task_file;
using host_test::thread_id;
using host_test::ThreadCollector;

struct Said {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Forwards to the kernel and writes down every call.
struct RecordingModemLines : host::ModemLineIoctls {
  std::vector<std::string> calls;
  int get(int fd, int* bits) override { return host::kernel_modem_lines().get(fd, bits); }
  int raise(int fd, int bits) override {
    return note("raise", bits, host::kernel_modem_lines().raise(fd, bits));
  }
  int lower(int fd, int bits) override {
    return note("lower", bits, host::kernel_modem_lines().lower(fd, bits));
  }
  int note(const char* what, int bits, int result) {
    std::string call = what;
    if (bits & TIOCM_DTR) call += " DTR";
    if (bits & TIOCM_RTS) call += " RTS";
    if (result == ENOTTY) call += " (ENOTTY)";
    calls.push_back(call);
    return result;
  }
};

class TtyLine : public ::testing::Test {
 protected:
  std::unique_ptr<TtySerialLine> open_line(host::TtyOptions options = {}) {
    if (!options.say) options.say = said.sink();
    std::string error;
    auto line = TtySerialLine::open(pty.slave, interrupts, nullptr, std::move(options), &error);
    EXPECT_NE(line, nullptr) << error;
    return line;
  }
  void hook_with_interrupts(TtySerialLine& line) {
    line.set_interrupt_enable(pc::ier_received_data);
    line.set_modem_control(pc::mcr_out2);
    line.hook(&Collector::handler, &collector);
  }

  PtyPair pty;
  host::HostInterruptLock interrupts;
  Collector collector;
  Said said;
};

TEST_F(TtyLine, FarEndSeesTheSpeedTheProgramSet) {
  struct Row {
    uint8_t bios;
    speed_t far_end;
  };
  auto line = open_line();
  for (const Row& row : {Row{pc::bios_9600_8n1, B9600}, Row{pc::bios_1200_7n1, B1200},
                         Row{pc::bios_9600_8n1, B9600}}) {
    const pc::LineSettings settings = pc::line_settings_from_bios(row.bios);
    line->set_line_settings(settings);
    EXPECT_EQ(pty.far_end_speed(), row.far_end) << pc::describe(settings);
    EXPECT_EQ(line->line_settings(), settings);
    EXPECT_EQ(line->applied_line_settings().baud, settings.baud);
  }
  // A pseudo-terminal keeps 8 data bits whatever is asked; the program still reads back 7.
  line->set_line_settings(pc::line_settings_from_bios(pc::bios_1200_7n1));
  EXPECT_EQ(line->applied_line_settings().data_bits, 8);
  EXPECT_EQ(line->line_settings().data_bits, 7);
}

TEST_F(TtyLine, BytesBothWays) {
  auto line = open_line();
  line->set_line_settings(pc::line_settings_from_bios(pc::bios_9600_8n1));
  hook_with_interrupts(*line);
  const std::string from_device = std::string("R\x00\xff\x0d", 4) + std::string(300, 'x');
  pty.write(from_device);
  EXPECT_EQ(collector.wait_for(from_device.size()), from_device);

  for (uint8_t byte : {uint8_t{'V'}, uint8_t{0x00}, uint8_t{0xff}}) {
    ASSERT_TRUE(eventually([&] { return line->transmitter_empty(); }));
    line->transmit(byte);
  }
  EXPECT_EQ(pty.read(3), std::string("V\x00\xff", 3));
}

// The interrupt reaches the handler only while hooked with IER bit 0 and OUT2; otherwise the
// byte waits for a polled receive().
TEST_F(TtyLine, DeliveryNeedsHookIerAndOut2) {
  struct Row {
    const char* what;
    bool hooked;
    uint8_t ier;
    uint8_t mcr;
    bool delivered;
  };
  const Row rows[] = {
      {"all three", true, pc::ier_received_data, pc::mcr_out2, true},
      {"IER off", true, 0, pc::mcr_out2 | pc::mcr_dtr | pc::mcr_rts, false},
      {"OUT2 off", true, pc::ier_received_data, pc::mcr_dtr | pc::mcr_rts, false},
      {"released", false, pc::ier_received_data, pc::mcr_out2, false},
  };
  auto line = open_line();
  char next = 'a';
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A byte that came while unhooked is discarded by the next hook.
    line->release();
    pty.write("!");
    ASSERT_TRUE(eventually([&] { return pty.waiting() == 1; }));
    line->set_interrupt_enable(row.ier);
    line->set_modem_control(row.mcr);
    if (row.hooked) line->hook(&Collector::handler, &collector);
    const std::string before = collector.so_far();
    const char byte = next++;
    pty.write(std::string(1, byte));
    if (row.delivered) {
      EXPECT_EQ(collector.wait_for(before.size() + 1), before + byte);
    } else {
      const std::string kept = std::string(row.hooked ? "" : "!") + byte;
      std::string got;
      EXPECT_TRUE(eventually([&] {
        if (const int b = line->receive(); b >= 0) got.push_back(static_cast<char>(b));
        return got.size() >= kept.size();
      }));
      EXPECT_EQ(got, kept);
      EXPECT_EQ(collector.so_far(), before);
    }
  }
}

TEST_F(TtyLine, EnablingTheInterruptDeliversWhatWaited) {
  auto line = open_line();
  line->set_modem_control(pc::mcr_out2);
  line->hook(&Collector::handler, &collector);
  pty.write("abc");
  line->set_interrupt_enable(pc::ier_received_data);
  EXPECT_EQ(collector.wait_for(3), "abc");
}

TEST_F(TtyLine, ModemLinesGoThroughTheSeamAndAPtyHasNone) {
  RecordingModemLines modem;
  host::TtyOptions options;
  options.modem_lines = &modem;
  auto line = open_line(options);
  line->set_modem_control(pc::mcr_out2);
  line->set_modem_control(pc::mcr_out2 | pc::mcr_dtr);
  line->set_modem_control(pc::mcr_out2 | pc::mcr_dtr | pc::mcr_rts);
  line->set_modem_control(pc::mcr_out2 | pc::mcr_rts);
  line->set_modem_control(0x00);
  EXPECT_EQ(modem.calls, (std::vector<std::string>{"lower DTR RTS (ENOTTY)", "raise DTR (ENOTTY)",
                                                   "raise RTS (ENOTTY)", "lower DTR (ENOTTY)",
                                                   "lower RTS (ENOTTY)"}));
  line->set_modem_control(pc::mcr_out2 | pc::mcr_dtr | pc::mcr_rts);
  EXPECT_EQ(line->modem_control(), pc::mcr_out2 | pc::mcr_dtr | pc::mcr_rts);
  EXPECT_FALSE(line->lost());
  EXPECT_TRUE(said.all().empty());
}

TEST_F(TtyLine, SecondOpenOfThePortIsRefused) {
  auto first = open_line();
  std::string error;
  auto second = TtySerialLine::open(pty.slave, interrupts, nullptr, {}, &error);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(error, "in use by another program");
}

TEST_F(TtyLine, FarEndClosedIsALostDeviceSaidOnceWithoutSpinning) {
  auto line = open_line();
  hook_with_interrupts(*line);
  pty.close_master();
  ASSERT_TRUE(eventually([&] { return line->lost(); }));
  // A while for the loss to be said again, were it said more than once. (How little CPU the
  // line takes meanwhile: bench/lost_device.)
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(line->transmitter_empty());
    EXPECT_EQ(line->receive(), -1);
  }
  // The reopen that hook() tries finds no device: the port stays silent.
  hook_with_interrupts(*line);
  EXPECT_TRUE(line->lost());
  EXPECT_EQ(said.all(), std::vector<std::string>{"COM1 " + pty.slave + ": device lost"});
}

// --- the program's wait ---

// While the program sleeps in its wait, a byte wakes it alone and it delivers the byte itself:
// the reader thread does not wake. While it is busy elsewhere, the reader delivers.
TEST_F(TtyLine, WhatComesWhileTheProgramWaitsIsDeliveredByItAloneAndTheReaderTakesTheRest) {
  host::ProgramWait wait;
  ASSERT_TRUE(wait.ok());
  host::TtyOptions options;
  options.program_wait = &wait;
  auto line = open_line(options);
  ThreadCollector got;
  line->set_interrupt_enable(pc::ier_received_data);
  line->set_modem_control(pc::mcr_out2);
  line->hook(&ThreadCollector::handler, &got);
  const pid_t program = thread_id();
  if (task_file(program, "syscall").empty()) GTEST_SKIP() << "/proc/self/task/*/syscall unreadable";

  constexpr int reports = 20;
  // Let the reader settle in its own wait after the hook's poke.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const long reader_sleeps = sleeps_of_others({program});
  for (int i = 0; i < reports; ++i) {
    std::thread far_end([&] {
      const auto give_up = std::chrono::steady_clock::now() + host_harness::default_deadline;
      while (!asleep_in_epoll(program) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      pty.write("abcde");
    });
    const auto give_up = std::chrono::steady_clock::now() + host_harness::default_deadline;
    while (got.size() < 5u * (i + 1) && std::chrono::steady_clock::now() < give_up) wait.wait(100);
    far_end.join();
  }
  EXPECT_EQ(sleeps_of_others({program}), reader_sleeps) << "the reader woke";
  ASSERT_EQ(got.size(), 5u * reports);
  EXPECT_EQ(std::count(got.threads.begin(), got.threads.end(), program), 5 * reports);

  // Busy elsewhere: the reader delivers.
  pty.write("fghij");
  ASSERT_TRUE(eventually([&] { return got.size() == 5u * reports + 5; }));
  EXPECT_NE(got.threads.back(), program);
  EXPECT_EQ(got.bytes.substr(5 * reports), "fghij");

  // The gate shut, the program's wait delivers nothing: the bytes wait for receive().
  line->set_interrupt_enable(0);
  pty.write("k");
  wait.wait(200);
  EXPECT_EQ(got.size(), 5u * reports + 5);
  EXPECT_EQ(line->receive(), 'k');
}

// A stream taken now by the program's wait, now by the reader (the program busy in between)
// reaches the handler whole and in order.
TEST_F(TtyLine, TheProgramsWaitAndTheReaderDeliverAStreamInOrder) {
  host::ProgramWait wait;
  host::TtyOptions options;
  options.program_wait = &wait;
  auto line = open_line(options);
  ThreadCollector got;
  line->set_interrupt_enable(pc::ier_received_data);
  line->set_modem_control(pc::mcr_out2);
  line->hook(&ThreadCollector::handler, &got);
  const pid_t program = thread_id();

  std::string stream;
  for (int i = 0; i < 40000; ++i) stream.push_back(static_cast<char>(i % 251));
  std::atomic<bool> written{false};
  std::thread far_end([&] {
    // Pieces of 1 to 300 bytes, some back to back, some apart.
    size_t at = 0;
    for (unsigned piece = 0; at < stream.size(); ++piece) {
      const size_t size = std::min<size_t>(1 + piece * 37 % 300, stream.size() - at);
      pty.write(stream.substr(at, size));
      at += size;
      if (piece % 3 != 0) std::this_thread::sleep_for(std::chrono::microseconds(piece % 7 * 50));
    }
    written = true;
  });
  const auto give_up = std::chrono::steady_clock::now() + host_harness::default_deadline;
  for (int turn = 0; got.size() < stream.size() && std::chrono::steady_clock::now() < give_up;
       ++turn) {
    wait.wait(1);
    // Busy for a while, as the program is between its waits.
    const auto busy_until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(turn % 5 * 100);
    while (std::chrono::steady_clock::now() < busy_until) {
    }
  }
  far_end.join();
  ASSERT_TRUE(written);
  std::lock_guard lock(got.mutex);
  EXPECT_TRUE(got.bytes == stream) << got.bytes.size() << " bytes of " << stream.size();
  const auto by_program = std::count(got.threads.begin(), got.threads.end(), program);
  // Both took part (not asserted: a loaded machine may leave it all to one).
  std::printf("delivered by the program's wait: %ld of %zu bytes\n", static_cast<long>(by_program),
              got.threads.size());
}

}  // namespace
