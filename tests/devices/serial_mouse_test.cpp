#include "devices/serial_mouse.h"

#include <gtest/gtest.h>

#include <vector>

#include "devices/catalog.h"
#include "devices/touch_controller.h"
#include "sim/virtual_pc.h"
#include "tests/devices/wire_log.h"

namespace {

using devices::SerialMouse;
using devices_test::Arrival;
using devices_test::arrivals;
using namespace std::chrono_literals;

TEST(SerialMouse, SendsItsIdentificationWhenPoweredAt1200Baud) {
  using Kind = SerialMouse::Kind;
  struct Row {
    const char* name;
    Kind kind;
    pc::LineSettings line;
    std::vector<std::pair<int64_t, uint8_t>> mcr_steps;  // (time, MCR)
    std::vector<Arrival> expected;
  };
  const pc::LineSettings l8{1200, 8, pc::Parity::none, 1};
  const pc::LineSettings l7{1200, 7, pc::Parity::none, 1};
  const pc::LineSettings l9600{9600, 8, pc::Parity::none, 1};
  const int64_t c8 = 8334, c7 = 7500;  // one character at 1200 baud
  const std::vector<Row> rows = {
      {"Microsoft, 8 data bits: stop bit in bit 7",
       Kind::microsoft,
       l8,
       {{0, 3}},
       {{5000 + c8, 0xCD}}},
      {"Microsoft, 7 data bits", Kind::microsoft, l7, {{0, 3}}, {{5000 + c7, 0x4D}}},
      {"Mouse Systems", Kind::mouse_systems, l8, {{0, 3}}, {{5000 + c8, 0xC8}}},
      {"after a pulse",
       Kind::microsoft,
       l8,
       {{0, 3}, {10'000, 0}, {110'000, 3}},
       {{5000 + c8, 0xCD}, {115'000 + c8, 0xCD}}},
      {"no edge while on", Kind::microsoft, l8, {{0, 3}, {10'000, 0x0B}}, {{5000 + c8, 0xCD}}},
      {"DTR alone", Kind::microsoft, l8, {{0, 1}}, {}},
      {"power lost before id_delay", Kind::microsoft, l8, {{0, 3}, {1000, 2}}, {}},
      {"at 9600 baud", Kind::microsoft, l9600, {{0, 3}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::VirtualPc vpc;
    vpc.attach<SerialMouse>(pc::com2, {.kind = row.kind});
    auto& line = vpc.line(pc::com2);
    line.set_line_settings(row.line);
    for (auto [t, mcr] : row.mcr_steps) {
      vpc.call_at(sim::Time{t}, [&line, mcr] { line.set_modem_control(mcr); });
    }
    vpc.platform().clock.wait_ms(300);
    EXPECT_EQ(arrivals(line), row.expected);
  }
}

TEST(SerialMouse, ByteAsReadAtOtherWordLengths) {
  EXPECT_EQ(devices::as_received(0x4D, 7, 8), 0xCD);
  EXPECT_EQ(devices::as_received(0x4D, 7, 7), 0x4D);
  EXPECT_EQ(devices::as_received(0xC8, 8, 7), 0x48);
  EXPECT_EQ(devices::as_received(0x00, 6, 8), 0xC0);
}

TEST(Catalog, MakesTheDevicesByName) {
  EXPECT_NE(dynamic_cast<devices::TouchController*>(devices::make_device("controller").get()),
            nullptr);
  auto mouse = devices::make_device("mouse");
  auto* ms = dynamic_cast<SerialMouse*>(mouse.get());
  ASSERT_NE(ms, nullptr);
  EXPECT_EQ(ms->id_byte(), 0x4D);
  auto other = devices::make_device("mouse-systems");
  auto* mss = dynamic_cast<SerialMouse*>(other.get());
  ASSERT_NE(mss, nullptr);
  EXPECT_EQ(mss->id_byte(), 0xC8);
  EXPECT_EQ(devices::make_device("Controller"), nullptr);
  EXPECT_EQ(devices::make_device(""), nullptr);
}

}  // namespace
