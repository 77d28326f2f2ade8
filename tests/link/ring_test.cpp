// The receive ring and the port driver on a virtual PC.

#include <gtest/gtest.h>

#include <memory>

#include "controller/serial_port.h"
#include "sim/virtual_pc.h"

namespace controller {
namespace {

struct Driver : ::testing::Test {
  sim::VirtualPc vpc;
  std::unique_ptr<Link> t = std::make_unique<Link>(vpc.platform());

  void receive(uint8_t byte) { receive_interrupt(t.get(), byte); }
};

TEST_F(Driver, EmptyRingReturnsMinusOneAndByteFFhIs255) {
  EXPECT_EQ(ring_get(*t), -1);
  EXPECT_EQ(t->port.ring.ring_tail, 0);
  receive(0xFF);
  receive(0x00);
  EXPECT_EQ(ring_get(*t), 255);
  EXPECT_EQ(ring_get(*t), 0);
  EXPECT_EQ(ring_get(*t), -1);
}

TEST_F(Driver, IndicesWrapFrom4999To0) {
  t->port.ring.ring_head = 4999;
  t->port.ring.ring_tail = 4999;
  receive(0x41);
  receive(0x42);
  EXPECT_EQ(t->port.ring.ring_head, 1);
  EXPECT_EQ(ring_get(*t), 0x41);
  EXPECT_EQ(t->port.ring.ring_tail, 0);
  EXPECT_EQ(ring_get(*t), 0x42);
  EXPECT_EQ(t->port.ring.ring_tail, 1);
  EXPECT_TRUE(ring_empty(*t));
}

TEST_F(Driver, FullRingDropsTheOverflowingByteAndKeepsTheRestInOrder) {
  for (int i = 0; i < ring_size - 1; ++i) receive(static_cast<uint8_t>(i % 251));
  receive(0xEE);  // no room: dropped
  EXPECT_EQ(t->port.dropped, 1u);
  for (int i = 0; i < ring_size - 1; ++i) ASSERT_EQ(ring_get(*t), i % 251) << "byte " << i;
  EXPECT_EQ(ring_get(*t), -1);
  receive(0x33);  // room again
  EXPECT_EQ(ring_get(*t), 0x33);
}

TEST_F(Driver, SendByteGivesUpAfter10000StatusReadsWhenTheTransmitterStaysBusy) {
  port_open(*t, pc::com1, pc::bios_9600_8n1);
  vpc.line(pc::com1).set_transmitter_stuck(true);
  const uint64_t before = vpc.line(pc::com1).status_reads();
  EXPECT_EQ(send_byte(*t, 'I'), 0);
  EXPECT_EQ(vpc.line(pc::com1).status_reads() - before, 10000u);
  vpc.line(pc::com1).set_transmitter_stuck(false);
  EXPECT_EQ(send_byte(*t, 'I'), -1);
  wait_ms(*t, 10);
  EXPECT_EQ(vpc.line(pc::com1).bytes_to_device(), "I");
}

TEST_F(Driver, EveryOpenTurnsDtrAndRtsOffAndCloseLeavesTheUartAlone) {
  pc::SerialLine& line = vpc.line(pc::com1);
  port_open(*t, pc::com1, pc::bios_1200_7n1);
  EXPECT_EQ(line.line_settings(), (pc::LineSettings{1200, 7, pc::Parity::none, 1}));
  EXPECT_EQ(line.modem_control(), pc::mcr_out2);
  line.set_modem_control(pc::mcr_out2 | pc::mcr_dtr | pc::mcr_rts);
  port_close(*t);
  EXPECT_EQ(line.interrupt_enable(), pc::ier_received_data);
  EXPECT_EQ(line.modem_control(), pc::mcr_out2 | pc::mcr_dtr | pc::mcr_rts);
  EXPECT_EQ(line.line_settings().baud, 1200u);
  port_open(*t, pc::com1, pc::bios_9600_8n1);
  EXPECT_EQ(line.modem_control(), pc::mcr_out2);
  EXPECT_EQ(line.line_settings(), (pc::LineSettings{9600, 8, pc::Parity::none, 1}));
}

}  // namespace
}  // namespace controller
