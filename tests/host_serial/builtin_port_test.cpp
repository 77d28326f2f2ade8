// A built-in port with a small device on its far end, in real time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "host/serial/builtin_port.h"
#include "host/serial/interrupts.h"
#include "host/serial/program_wait.h"
#include "tests/support/program_thread.h"
#include "tests/support/pty_pair.h"

namespace {

using namespace std::chrono_literals;
using host_test::asleep_in_epoll;
using host_test::Collector;
using host_test::eventually;
using host_test::sleeps_of_others;
using host_test::task_file;
using host_test::thread_id;
using host_test::ThreadCollector;

// Answers each byte with the next one up, a little later; writes down what the line told it.
struct Answering : devices::Device {
  std::vector<std::string> told;
  void line_settings_changed(const pc::LineSettings& settings) override {
    told.push_back(pc::describe(settings));
  }
  void modem_lines_changed(bool dtr, bool rts) override {
    told.push_back(std::string(dtr ? "DTR" : "dtr") + (rts ? " RTS" : " rts"));
  }
  void received(uint8_t byte) override {
    told.push_back(std::string(1, static_cast<char>(byte)));
    wire_->call_at(wire_->now() + 2ms, [this, byte] { wire_->send(byte + 1); });
  }
};

TEST(BuiltinPort, TheDeviceHearsTheLineAndAnswersThroughTheInterrupt) {
  host::HostInterruptLock interrupts;
  std::atomic<int> wakes{0};
  auto owned = std::make_unique<Answering>();
  Answering* device = owned.get();
  host::BuiltinPort port(std::move(owned), interrupts, [&] { ++wakes; });
  EXPECT_EQ(&port.device(), device);
  Collector collector;

  port.set_line_settings(pc::line_settings_from_bios(pc::bios_9600_8n1));
  port.set_interrupt_enable(pc::ier_received_data);
  port.set_modem_control(pc::mcr_out2 | pc::mcr_dtr | pc::mcr_rts);
  port.set_modem_control(pc::mcr_out2 | pc::mcr_dtr | pc::mcr_rts);  // no change: not told
  port.hook(&Collector::handler, &collector);
  for (char c : std::string("ABC")) {
    ASSERT_TRUE(eventually([&] { return port.transmitter_empty(); }));
    port.transmit(static_cast<uint8_t>(c));
  }
  EXPECT_EQ(collector.wait_for(3), "BCD");
  EXPECT_TRUE(eventually([&] { return wakes > 0; }));  // just behind the bytes

  // Released, the answer waits for a polled receive; hooking again discards what waited.
  port.release();
  port.transmit('a');
  ASSERT_TRUE(eventually([&] { return port.receive() == 'b'; }));
  port.transmit('x');
  ASSERT_TRUE(eventually([&] { return port.bytes_waiting() == 1; }));
  port.hook(&Collector::handler, &collector);
  port.transmit('m');
  EXPECT_EQ(collector.wait_for(4), "BCDn");

  std::vector<std::string> told;
  port.with_device([&](devices::Device&) { told = device->told; });
  EXPECT_EQ(told, (std::vector<std::string>{"9600 8N1", "DTR RTS", "A", "B", "C", "a", "x", "m"}));
}

// Sends twenty bytes back to back when it hears "R", as a stream of touch reports comes.
struct Streaming : devices::Device {
  void received(uint8_t byte) override {
    if (byte != 'R') return;
    // From a moment ahead, so that the bytes follow each other however late this thread runs.
    const devices::Micros from = wire_->now() + 20ms;
    for (int i = 0; i < 20; ++i) wire_->send(static_cast<uint8_t>('a' + i), from);
  }
};

// The device's bytes reach the program in runs, as a receive FIFO hands them over: those that
// arrive within 5 ms of the first of a run go together, behind one wake-up (at 9600 baud, five
// bytes a run), in their order.
TEST(BuiltinPort, BytesBackToBackComeInRunsWithOneWakeUpEach) {
  host::HostInterruptLock interrupts;
  std::atomic<int> wakes{0};
  host::BuiltinPort port(std::make_unique<Streaming>(), interrupts, [&] { ++wakes; });
  Collector collector;
  port.set_line_settings(pc::line_settings_from_bios(pc::bios_9600_8n1));
  port.set_interrupt_enable(pc::ier_received_data);
  port.set_modem_control(pc::mcr_out2);
  port.hook(&Collector::handler, &collector);
  ASSERT_TRUE(eventually([&] { return port.transmitter_empty(); }));
  const int before = wakes;
  port.transmit('R');
  EXPECT_EQ(collector.wait_for(20), "abcdefghijklmnopqrst");
  // The last wake-up comes just behind its run's bytes; a wire thread held up past a run's end
  // may split the next one.
  EXPECT_TRUE(eventually([&] { return wakes - before >= 4; }));
  EXPECT_LE(wakes - before, 6);
}

// --- the program's wait ---

// Sends `count` bytes, 'a' onwards, back to back from `lead` ahead when start() is called inside
// with_device; notes when each is to have crossed the line, on the wire's clock and on the
// steady clock (no later than it really is: the steady clock is read first).
struct Stream : devices::Device {
  struct Byte {
    uint8_t value;
    std::chrono::steady_clock::time_point crossed;  // at the latest
  };
  std::vector<Byte> sent;
  void start(int count, devices::Micros lead) {
    const auto steady = std::chrono::steady_clock::now();
    const devices::Micros now = wire_->now();
    for (int i = 0; i < count; ++i) {
      const auto value = static_cast<uint8_t>('a' + sent.size() % 26);
      wire_->send(value, now + lead);
      // The wire's clock counts whole microseconds: it may be one behind the steady clock.
      sent.push_back({value, steady + (wire_->send_queue_end() - now) - devices::Micros{1}});
    }
  }
};

struct Delivered : ThreadCollector {
  std::vector<std::chrono::steady_clock::time_point> times;
  static void handler(void* context, uint8_t byte) {
    auto* self = static_cast<Delivered*>(context);
    const auto now = std::chrono::steady_clock::now();
    ThreadCollector::handler(context, byte);
    std::lock_guard lock(self->mutex);
    self->times.push_back(now);
  }
};

class BuiltinPortInTheProgramsWait : public ::testing::Test {
 protected:
  BuiltinPortInTheProgramsWait() {
    auto owned = std::make_unique<Stream>();
    device = owned.get();
    port = std::make_unique<host::BuiltinPort>(
        std::move(owned), interrupts, [this] { ++wakes; }, &wait);
  }
  void open(const pc::LineSettings& settings) {
    port->set_line_settings(settings);
    port->set_interrupt_enable(pc::ier_received_data);
    port->set_modem_control(pc::mcr_out2);
    port->hook(&Delivered::handler, &got);
  }
  void stream(int count, devices::Micros lead) {
    port->with_device([&](devices::Device&) { device->start(count, lead); });
  }
  std::string sent() {
    std::string bytes;
    port->with_device([&](devices::Device&) {
      for (const Stream::Byte& b : device->sent) bytes.push_back(static_cast<char>(b.value));
    });
    return bytes;
  }

  host::HostInterruptLock interrupts;  // this thread is the program's
  host::ProgramWait wait;
  std::atomic<int> wakes{0};
  Stream* device = nullptr;
  Delivered got;
  std::unique_ptr<host::BuiltinPort> port;
  const pid_t program = thread_id();
};

// While the program sleeps in its wait, the wire's deadlines wake it alone: it runs the device
// and delivers the bytes itself, and nobody is woken, the wire's thread sleeping on. While it is
// busy elsewhere, the wire's thread delivers and wakes it.
TEST_F(BuiltinPortInTheProgramsWait, TheWaitingProgramRunsTheWireAndTheWiresThreadTheRest) {
  ASSERT_TRUE(wait.ok());
  if (task_file(program, "syscall").empty()) GTEST_SKIP() << "/proc/self/task/*/syscall unreadable";
  open(pc::line_settings_from_bios(pc::bios_9600_8n1));
  // Let the wire's thread take the work the registers posted, and settle in its own wait.
  std::this_thread::sleep_for(50ms);
  const long wire_sleeps = sleeps_of_others({program});
  const int wakes_before = wakes;

  constexpr int reports = 10;
  for (int i = 0; i < reports; ++i) {
    std::atomic<pid_t> helper{0};
    std::thread far_end([&] {
      helper = thread_id();
      const auto give_up = std::chrono::steady_clock::now() + host_harness::default_deadline;
      while (!asleep_in_epoll(program) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(200us);
      stream(5, 2ms);
    });
    const auto give_up = std::chrono::steady_clock::now() + host_harness::default_deadline;
    while (got.size() < 5u * (i + 1) && std::chrono::steady_clock::now() < give_up) wait.wait(1000);
    far_end.join();
  }
  EXPECT_EQ(sleeps_of_others({program}), wire_sleeps) << "the wire's thread woke";
  EXPECT_EQ(wakes, wakes_before) << "a wake-up was sent";
  ASSERT_EQ(got.size(), 5u * reports);
  EXPECT_EQ(std::count(got.threads.begin(), got.threads.end(), program), 5 * reports);

  // Busy elsewhere: the wire's thread delivers, and wakes the program.
  stream(5, 2ms);
  ASSERT_TRUE(eventually([&] { return got.size() == 5u * reports + 5; }));
  EXPECT_NE(got.threads.back(), program);
  EXPECT_TRUE(eventually([&] { return wakes > wakes_before; }));
  const std::string expected = sent();
  std::lock_guard lock(got.mutex);
  EXPECT_EQ(got.bytes, expected);
}

// A stream run now by the program's wait, now by the wire's thread (the program busy in
// between) reaches the handler whole and in order, and no byte before it has crossed the line.
TEST_F(BuiltinPortInTheProgramsWait, AStreamArrivesWholeInOrderAndNoByteEarly) {
  open(pc::LineSettings{115200, 8, pc::Parity::none, 1});
  constexpr int count = 3000;  // about a quarter of a second
  stream(count, 5ms);
  const auto give_up = std::chrono::steady_clock::now() + host_harness::default_deadline;
  for (int turn = 0; got.size() < count && std::chrono::steady_clock::now() < give_up; ++turn) {
    wait.wait(1);
    // Busy for a while, as the program is between its waits.
    const auto busy_until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(turn % 5 * 100);
    while (std::chrono::steady_clock::now() < busy_until) {
    }
  }
  std::vector<Stream::Byte> sent_bytes;
  port->with_device([&](devices::Device&) { sent_bytes = device->sent; });
  const std::string expected = sent();
  std::lock_guard lock(got.mutex);
  ASSERT_EQ(got.bytes, expected) << got.bytes.size() << " bytes of " << count;
  int early = 0;
  for (size_t i = 0; i < sent_bytes.size(); ++i) early += got.times[i] < sent_bytes[i].crossed;
  EXPECT_EQ(early, 0) << "bytes handed over before they had crossed the line";
  const auto by_program = std::count(got.threads.begin(), got.threads.end(), program);
  // Both took part (not asserted: a loaded machine may leave it all to one).
  std::printf("delivered by the program's wait: %ld of %zu bytes\n", static_cast<long>(by_program),
              got.threads.size());
}

}  // namespace
