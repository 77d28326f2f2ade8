// A built-in port with a small device on its far end, in real time.

#include <gtest/gtest.h>

#include "host/serial/builtin_port.h"
#include "host/serial/interrupts.h"
#include "tests/support/pty_pair.h"

namespace {

using namespace std::chrono_literals;
using host_test::Collector;
using host_test::eventually;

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

}  // namespace
