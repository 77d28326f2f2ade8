// Virtual serial lines: byte timing both ways, when the receive handler is called, polled
// receive, the event log, and the transmitter that never empties.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/test_devices.h"

namespace {

using namespace std::chrono_literals;
using sim::LineEventKind;
using sim_test::Handed;
using sim_test::RecordingDevice;
using sim_test::Stamped;

const pc::LineSettings line_9600_8n1 = pc::line_settings_from_bios(pc::bios_9600_8n1);
const pc::LineSettings line_1200_7n1 = pc::line_settings_from_bios(pc::bios_1200_7n1);

struct Speed {
  pc::LineSettings settings;
  int64_t char_us;  // start + data + stop bits at the baud rate, rounded up
};
const Speed speeds[] = {{line_9600_8n1, 1042}, {line_1200_7n1, 7500}};

int count_kind(const sim::VirtualLine& line, LineEventKind kind) {
  int n = 0;
  for (const auto& e : line.events()) n += e.kind == kind;
  return n;
}

TEST(VirtualLine, BytesFromTheDeviceTakeOneCharacterTimeEachAndQueueBehindEachOther) {
  for (const Speed& speed : speeds) {
    SCOPED_TRACE(pc::describe(speed.settings));
    sim::VirtualPc vpc;
    auto& dev = vpc.attach<RecordingDevice>(pc::com1);
    Handed handed{&vpc};
    sim_test::open_port(vpc.platform().port(pc::com1), handed, speed.settings);
    const int64_t c = speed.char_us;
    dev.wire().send('a');
    dev.wire().send('b');
    dev.wire().send('c', 1000us);  // already later than that: goes right behind 'b'
    dev.wire().send('d', 100ms);   // waits for its time
    dev.wire().send('e');          // and 'e' behind it
    EXPECT_EQ(dev.wire().send_queue_end().count(), 100000 + 2 * c);
    vpc.platform().clock.wait_ms(200);
    const std::vector<Stamped> want = {
        {c, 'a'}, {2 * c, 'b'}, {3 * c, 'c'}, {100000 + c, 'd'}, {100000 + 2 * c, 'e'}};
    EXPECT_EQ(handed.bytes, want);
  }
}

TEST(VirtualLine, BytesToTheDeviceGoThroughHoldingAndShiftRegisters) {
  for (const Speed& speed : speeds) {
    SCOPED_TRACE(pc::describe(speed.settings));
    sim::VirtualPc vpc;
    auto& dev = vpc.attach<RecordingDevice>(pc::com2);
    auto& line = vpc.platform().port(pc::com2);
    line.set_line_settings(speed.settings);
    // The first byte goes straight to the shift register, the second waits in the holding
    // register, the third waits until the holding register is free: back to back on the wire.
    for (uint8_t b : {'I', 'Q', 'R'}) EXPECT_TRUE(sim_test::send_byte(line, b));
    vpc.platform().clock.wait_ms(100);
    const int64_t c = speed.char_us;
    const std::vector<Stamped> want = {{1 + c, 'I'}, {1 + 2 * c, 'Q'}, {1 + 3 * c, 'R'}};
    EXPECT_EQ(dev.bytes, want);
    EXPECT_EQ(vpc.line(pc::com2).bytes_to_device(), "IQR");
  }
}

TEST(VirtualLine, HandlerIsCalledOnlyWhenHookedWithReceiveInterruptAndOut2) {
  struct Row {
    bool hook;
    uint8_t ier, mcr;
    bool delivered;
  };
  const Row rows[] = {
      {true, 0x01, 0x08, true},  {true, 0x01, 0x0B, true},   {true, 0x00, 0x08, false},
      {true, 0x01, 0x03, false}, {false, 0x01, 0x08, false}, {true, 0x0F, 0x08, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "hook " << row.hook << " ier " << int{row.ier} << " mcr " << int{row.mcr});
    sim::VirtualPc vpc;
    auto& dev = vpc.attach<RecordingDevice>(pc::com1);
    auto& line = vpc.platform().port(pc::com1);
    Handed handed{&vpc};
    line.set_line_settings(line_9600_8n1);
    if (row.hook) line.hook(&Handed::handler, &handed);
    line.set_interrupt_enable(row.ier);
    line.set_modem_control(row.mcr);
    dev.wire().send(0xFF);
    vpc.platform().clock.wait_ms(10);
    EXPECT_EQ(handed.bytes.size(), row.delivered ? 1u : 0u);
    EXPECT_EQ(line.receive(), row.delivered ? -1 : 0xFF);  // otherwise it waits to be polled
    EXPECT_EQ(count_kind(vpc.line(pc::com1), LineEventKind::delivered), row.delivered ? 1 : 0);
  }
}

TEST(VirtualLine, ReleaseStopsDeliveryAndHookDiscardsWhatCameMeanwhile) {
  sim::VirtualPc vpc;
  auto& dev = vpc.attach<RecordingDevice>(pc::com1);
  auto& line = vpc.platform().port(pc::com1);
  Handed handed{&vpc};
  sim_test::open_port(line, handed, line_9600_8n1);
  dev.wire().send('a');
  dev.wire().send('b', 10ms);
  vpc.platform().clock.wait_ms(5);
  line.release();
  vpc.platform().clock.wait_ms(10);  // 'b' arrives now
  line.hook(&Handed::handler, &handed);
  vpc.platform().clock.wait_ms(10);
  EXPECT_EQ(handed.bytes, (std::vector<Stamped>{{1042, 'a'}}));
  EXPECT_EQ(line.receive(), -1);
  EXPECT_EQ(line.interrupt_enable(), 0x01);  // release leaves the registers alone
  EXPECT_EQ(line.modem_control(), 0x08);
}

TEST(VirtualLine, ByteArrivingWhileInterruptsAreDisabledIsHandedOverAtEnable) {
  for (bool release_meanwhile : {false, true}) {
    SCOPED_TRACE(release_meanwhile ? "released inside the lock" : "kept hooked");
    sim::VirtualPc vpc;
    auto& dev = vpc.attach<RecordingDevice>(pc::com1);
    auto& line = vpc.platform().port(pc::com1);
    Handed handed{&vpc};
    sim_test::open_port(line, handed, line_9600_8n1);
    dev.wire().send('x');
    vpc.platform().interrupts.disable();  // costs 1 us
    vpc.platform().clock.wait_ms(5);
    if (release_meanwhile) line.release();
    EXPECT_TRUE(handed.bytes.empty());
    vpc.platform().interrupts.enable();
    if (release_meanwhile) {
      EXPECT_TRUE(handed.bytes.empty());
    } else {
      EXPECT_EQ(handed.bytes, (std::vector<Stamped>{{5001, 'x'}}));
    }
  }
}

TEST(VirtualLine, PolledReceiveReadsThePresetByteFirstAndKeepsTheOldestBytes) {
  sim::VirtualPc vpc;
  auto& dev = vpc.attach<RecordingDevice>(pc::com1);
  auto& vline = vpc.line(pc::com1);
  auto& line = vpc.platform().port(pc::com1);
  vline.preset_received(0x55);
  line.set_line_settings(pc::mouse_probe_line);
  dev.wire().send(0xCD);
  EXPECT_EQ(line.receive(), 0x55);
  int byte = -1;
  while (byte < 0) byte = line.receive();
  EXPECT_EQ(byte, 0xCD);
  EXPECT_EQ(vpc.now().count(), 8334);  // 10 bits at 1200 baud, rounded up

  // A flood nobody reads: the receiver keeps the first 4096 bytes.
  for (int i = 0; i < 5000; ++i) dev.wire().send(static_cast<uint8_t>(i));
  vpc.platform().clock.wait_ms(60000);
  int n = 0;
  for (byte = line.receive(); byte >= 0; byte = line.receive()) {
    ASSERT_EQ(byte, n % 256);
    ++n;
  }
  EXPECT_EQ(n, 4096);
}

TEST(VirtualLine, EventLogTellsTheWholeStory) {
  sim::VirtualPc vpc;
  vpc.attach<RecordingDevice>(pc::com1, {.echo = true});
  auto& line = vpc.platform().port(pc::com1);
  Handed handed{&vpc};
  sim_test::open_port(line, handed, line_9600_8n1);
  sim_test::send_byte(line, 'R');
  vpc.platform().clock.wait_ms(10);
  line.set_modem_control(0x0B);
  line.release();
  std::vector<std::string> log;
  for (const auto& e : vpc.line(pc::com1).events()) log.push_back(sim::describe(e));
  const std::vector<std::string> want = {
      "0.000000 line_settings 9600 8N1",
      "0.000000 hooked",
      "0.000000 interrupt_enable 01",
      "0.000000 modem_control 08",
      "0.001043 to_device 52",
      "0.002085 from_device 52",
      "0.002085 delivered 52",
      "0.010001 modem_control 0B",
      "0.010001 released",
  };
  EXPECT_EQ(log, want);
  EXPECT_TRUE(vpc.line(pc::com2).events().empty());
}

TEST(VirtualLine, DeviceHearsOfSettingsAndOfDtrRtsEdgesOnly) {
  sim::VirtualPc vpc;
  auto& dev = vpc.attach<RecordingDevice>(pc::com1);
  auto& line = vpc.platform().port(pc::com1);
  auto& clock = vpc.platform().clock;
  line.set_line_settings(line_1200_7n1);
  const uint8_t writes[] = {0x08, 0x0B, 0x03, 0x01, 0x01, 0x00};
  for (uint8_t mcr : writes) {
    line.set_modem_control(mcr);
    clock.wait_ms(1);
  }
  // 0x08 changes neither line; 0x03 after 0x0B neither; 0x01 twice is one edge.
  const std::vector<Stamped> want = {{1000, 3}, {3000, 1}, {5000, 0}};
  EXPECT_EQ(dev.modem_seen, want);
  EXPECT_EQ(dev.settings_seen, (std::vector<pc::LineSettings>{line_1200_7n1}));
  EXPECT_EQ(count_kind(vpc.line(pc::com1), LineEventKind::modem_control), 6);
  EXPECT_EQ(vpc.line(pc::com1).line_settings(), line_1200_7n1);
}

TEST(VirtualLine, StuckOrAbsentTransmitterGivesUpAfterTenThousandReads) {
  for (bool absent : {false, true}) {
    SCOPED_TRACE(absent ? "absent port" : "stuck transmitter");
    sim::VirtualPc vpc;
    auto& dev = vpc.attach<RecordingDevice>(pc::com1);
    auto& vline = vpc.line(pc::com1);
    if (absent) {
      vpc.make_absent(pc::com1);
    } else {
      vline.set_transmitter_stuck(true);
    }
    auto& line = vpc.platform().port(pc::com1);
    Handed handed{&vpc};
    sim_test::open_port(line, handed, line_9600_8n1);
    dev.wire().send('z');
    EXPECT_FALSE(sim_test::send_byte(line, 'I'));
    vpc.platform().clock.wait_ms(10);
    EXPECT_EQ(line.present(), !absent);
    EXPECT_EQ(vline.status_reads(), 10000u);
    EXPECT_EQ(count_kind(vline, LineEventKind::send_timeout), 1);
    EXPECT_EQ(vline.bytes_to_device(), "");
    EXPECT_TRUE(dev.bytes.empty());
    EXPECT_EQ(handed.bytes.size(), absent ? 0u : 1u);  // an absent port never receives
  }
}

TEST(VirtualLine, SilentPortWithNothingAttachedIsPresent) {
  sim::VirtualPc vpc;
  auto& line = vpc.platform().port(pc::com2);
  line.set_line_settings(line_9600_8n1);
  EXPECT_TRUE(line.present());
  EXPECT_TRUE(sim_test::send_byte(line, 'I'));
  vpc.platform().clock.wait_ms(10);
  EXPECT_EQ(vpc.line(pc::com2).bytes_to_device(), "I");
  EXPECT_EQ(line.receive(), -1);
}

}  // namespace
