#include "mousedet/mousedet.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "devices/serial_mouse.h"
#include "mousedet/probe.h"
#include "sim/virtual_pc.h"

namespace {

using namespace std::chrono_literals;
using devices::SerialMouse;
using sim::LineEventKind;

const std::string banner(mousedet::banner);
const pc::LineSettings line_9600_8n1{9600, 8, pc::Parity::none, 1};
const pc::LineSettings line_2400_7e2{2400, 7, pc::Parity::even, 2};
constexpr int64_t tick_us = 54925;           // one timer tick, rounded down
constexpr int64_t char_1200_8n1_us = 8334;   // one character at 1200 8N1
constexpr int64_t mouse_id_delay_us = 5000;  // SerialMouse's default

// Sends the given bytes, each at its delay after DTR and RTS come on at 1200 baud.
class ScriptedDevice : public devices::Device {
 public:
  using Settings = std::vector<std::pair<devices::Micros, uint8_t>>;
  explicit ScriptedDevice(Settings bytes) : bytes_(std::move(bytes)) {}
  void modem_lines_changed(bool dtr, bool rts) override {
    if (!(dtr && rts) || wire_->line_settings().baud != 1200) return;
    for (auto [delay, byte] : bytes_) {
      wire_->call_at(wire_->now() + delay, [this, byte] { wire_->send(byte); });
    }
  }

 private:
  Settings bytes_;
};

// What a line saw, without the times: "modem_control 03" and the like.
std::vector<std::string> seen(const sim::VirtualLine& line) {
  std::vector<std::string> out;
  for (const auto& e : line.events()) {
    const std::string text = sim::describe(e);
    out.push_back(text.substr(text.find(' ') + 1));
  }
  return out;
}

int64_t time_of(const sim::VirtualLine& line, size_t index) {
  return line.events().at(index).time.count();
}

struct PortState {
  pc::LineSettings line;
  uint8_t mcr, ier;
  bool operator==(const PortState&) const = default;
};

PortState state_of(sim::VirtualLine& line) {
  return {line.line_settings(), line.modem_control(), line.interrupt_enable()};
}

const std::vector<std::string> probe_found_cd(const std::string& line, const std::string& mcr,
                                              const std::string& ier) {
  return {"line_settings 1200 8N1", "modem_control 00",     "modem_control 03",
          "from_device CD",         "modem_control " + mcr, "interrupt_enable " + ier,
          "line_settings " + line};
}

const std::vector<std::string> probe_silent(const std::string& line, const std::string& mcr,
                                            const std::string& ier) {
  return {"line_settings 1200 8N1", "modem_control 00",        "modem_control 03",
          "modem_control " + mcr,   "interrupt_enable " + ier, "line_settings " + line};
}

TEST(Mousedet, MicrosoftMouseOnCom1LeavesCom2Alone) {
  sim::VirtualPc vpc;
  vpc.set_time_limit(10s);
  vpc.attach<SerialMouse>(pc::com1);
  auto& com1 = vpc.line(pc::com1);
  com1.preset(line_9600_8n1, 0x0B, 0x01);
  const PortState before = state_of(com1);

  EXPECT_EQ(mousedet::run_mousedet(vpc.platform()), 0);
  EXPECT_EQ(vpc.console_output(),
            banner + "\r\nDetecting...COM1" + "\r\nMicrosoft compatible mouse Found ");
  EXPECT_EQ(seen(com1), probe_found_cd("9600 8N1", "0B", "01"));
  EXPECT_TRUE(vpc.line(pc::com2).events().empty());
  EXPECT_EQ(state_of(com1), before);

  // The probe starts after the calibration's two ticks; DTR and RTS are off for 100 delay
  // units of about 1 ms; the mouse answers id_delay and one character later.
  const int64_t programmed = time_of(com1, 0), off = time_of(com1, 1), on = time_of(com1, 2);
  EXPECT_GE(programmed, 2 * tick_us);
  EXPECT_LT(programmed, 2 * tick_us + 100);
  EXPECT_EQ(off, programmed);
  EXPECT_GE(on - off, 99'000);
  EXPECT_LE(on - off, 101'000);
  EXPECT_EQ(time_of(com1, 3), on + mouse_id_delay_us + char_1200_8n1_us);
  EXPECT_LT(time_of(com1, 4) - time_of(com1, 3), 100);  // restored as soon as it answered
}

TEST(Mousedet, PortsAreLeftAsTheyWereFound) {
  struct Row {
    const char* name;
    bool mouse_on_com2;
    std::pair<pc::LineSettings, uint8_t> com1;  // settings, MCR (IER below)
    uint8_t ier;
    std::string output;
    int status;
    std::vector<std::string> com1_seen;
    std::vector<std::string> com2_seen;
  };
  const std::vector<Row> rows = {
      {"Mouse Systems mouse on COM2",
       true,
       {line_9600_8n1, 0x00},
       0x00,
       "\r\nDetecting...COM1\r\nDetecting...COM2\r\nMouse system mouse Found ",
       0,
       probe_silent("9600 8N1", "00", "00"),
       {"line_settings 1200 8N1", "modem_control 00", "modem_control 03", "from_device C8",
        "modem_control 00", "interrupt_enable 00", "line_settings unset"}},
      {"no mouse, interrupts enabled beforehand",
       false,
       {line_2400_7e2, 0x0B},
       0x01,
       "\r\nDetecting...COM1\r\nDetecting...COM2\r\nNo any mouse on your PC",
       1,
       probe_silent("2400 7E2", "0B", "01"),
       probe_silent("unset", "00", "00")},
      {"no mouse, lines on and other IER bits",
       false,
       {line_9600_8n1, 0x03},
       0x0F,
       "\r\nDetecting...COM1\r\nDetecting...COM2\r\nNo any mouse on your PC",
       1,
       probe_silent("9600 8N1", "03", "0F"),
       probe_silent("unset", "00", "00")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::VirtualPc vpc;
    vpc.set_time_limit(10s);
    if (row.mouse_on_com2) {
      vpc.attach<SerialMouse>(pc::com2, {.kind = SerialMouse::Kind::mouse_systems});
    }
    auto& com1 = vpc.line(pc::com1);
    auto& com2 = vpc.line(pc::com2);
    com1.preset(row.com1.first, row.com1.second, row.ier);
    const PortState before1 = state_of(com1), before2 = state_of(com2);

    EXPECT_EQ(mousedet::run_mousedet(vpc.platform()), row.status);
    EXPECT_EQ(vpc.console_output(), banner + row.output);
    EXPECT_EQ(seen(com1), row.com1_seen);
    EXPECT_EQ(seen(com2), row.com2_seen);
    EXPECT_EQ(state_of(com1), before1);
    EXPECT_EQ(state_of(com2), before2);
    EXPECT_FALSE(vpc.hit_time_limit());
  }
}

TEST(Mousedet, AbsentCom2IsNamedAndLeftAlone) {
  sim::VirtualPc vpc;
  vpc.set_time_limit(10s);
  vpc.make_absent(pc::com2);
  EXPECT_EQ(mousedet::run_mousedet(vpc.platform()), 1);
  EXPECT_EQ(vpc.console_output(),
            banner + "\r\nDetecting...COM1\r\nDetecting...COM2\r\nNo any mouse on your PC");
  EXPECT_EQ(seen(vpc.line(pc::com1)), probe_silent("unset", "00", "00"));
  EXPECT_TRUE(vpc.line(pc::com2).events().empty());
}

// What reaches COM1 in the listening window, and what the probe makes of it. The window
// lasts between one and two tick periods after DTR and RTS come on.
TEST(Mousedet, TheFirstIdentificationByteInTheWindowDecides) {
  struct Row {
    const char* name;
    ScriptedDevice::Settings bytes;
    int preset_byte;  // waiting in the receiver before the run, or -1
    std::string result;
  };
  const std::string none = "\r\nDetecting...COM2\r\nNo any mouse on your PC";
  const std::vector<Row> rows = {
      {"other bytes ignored",
       {{2ms, 0x4D}, {20ms, 0x00}, {40ms, 0xCD}},
       -1,
       "\r\nMicrosoft compatible mouse Found "},
      {"first of two ids",
       {{2ms, 0x87}, {20ms, 0xC8}, {40ms, 0xCD}},
       -1,
       "\r\nMouse system mouse Found "},
      {"id late in the shortest window", {{40ms, 0xC8}}, -1, "\r\nMouse system mouse Found "},
      {"id after the longest window", {{115ms, 0xCD}}, -1, none},
      {"only other bytes", {{2ms, 0x4D}, {20ms, 0xFF}}, -1, none},
      {"byte already waiting comes first", {{2ms, 0xCD}}, 0xC8, "\r\nMouse system mouse Found "},
      {"waiting byte on a silent line", {}, 0xCD, "\r\nMicrosoft compatible mouse Found "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::VirtualPc vpc;
    vpc.set_time_limit(10s);
    vpc.attach<ScriptedDevice>(pc::com1, row.bytes);
    if (row.preset_byte >= 0) vpc.line(pc::com1).preset_received(uint8_t(row.preset_byte));
    const int status = mousedet::run_mousedet(vpc.platform());
    EXPECT_EQ(vpc.console_output(), banner + "\r\nDetecting...COM1" + row.result);
    EXPECT_EQ(status, row.result == none ? 1 : 0);
  }
}

// The window closes once the tick count's low word has moved on by 2, also across its wrap
// from FFFFh to 0000h. Each start puts the wrap at a different point of the run.
TEST(Mousedet, ListeningWindowEndsAcrossTheTickCountWrap) {
  for (uint32_t start : {0xFFF8u, 0xFFF9u, 0xFFFAu, 0xFFFBu, 0xFFFCu, 0xFFFDu, 0x2FFFBu}) {
    SCOPED_TRACE(start);
    sim::VirtualPc vpc;
    vpc.set_time_limit(10s);
    vpc.set_start_ticks(start);
    EXPECT_EQ(mousedet::run_mousedet(vpc.platform()), 1);
    EXPECT_FALSE(vpc.hit_time_limit());
    for (pc::PortIndex port : {pc::com1, pc::com2}) {
      const auto& line = vpc.line(port);
      ASSERT_EQ(seen(line), probe_silent("unset", "00", "00"));
      const int64_t window = time_of(line, 3) - time_of(line, 2);
      EXPECT_GT(window, tick_us) << "port " << port;
      EXPECT_LE(window, 2 * tick_us + 10) << "port " << port;
    }
  }
}

TEST(Mousedet, AskedToEndDuringAProbeRestoresThePortAndStops) {
  struct Row {
    const char* name;
    sim::Time quit_at;
    std::vector<std::string> com1_seen;
  };
  const std::vector<Row> rows = {
      {"while the lines are off",
       150ms,
       {"line_settings 1200 8N1", "modem_control 00", "modem_control 0B", "interrupt_enable 01",
        "line_settings 9600 8N1"}},
      {"while listening", 240ms, probe_silent("9600 8N1", "0B", "01")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::VirtualPc vpc;
    vpc.set_time_limit(10s);
    auto& com1 = vpc.line(pc::com1);
    com1.preset(line_9600_8n1, 0x0B, 0x01);
    vpc.keyboard.quit_at(row.quit_at);
    EXPECT_EQ(mousedet::run_mousedet(vpc.platform()), 1);
    EXPECT_EQ(vpc.console_output(), banner + "\r\nDetecting...COM1");
    EXPECT_EQ(seen(com1), row.com1_seen);
    // Within one delay unit of the request.
    EXPECT_LT(time_of(com1, row.com1_seen.size() - 1) - row.quit_at.count(), 1100);
    EXPECT_TRUE(vpc.line(pc::com2).events().empty());
  }
}

// The delay unit is 1/55 of a tick whatever the machine's speed, even where the loop count
// no longer fits in 16 bits.
TEST(Mousedet, CalibratedDelayUnitIsAboutOneMillisecond) {
  for (double ns_per_iteration : {50.0, 5.0, 0.5}) {
    SCOPED_TRACE(ns_per_iteration);
    sim::VirtualPc vpc(pc::Adapter::vga, sim::Costs{.spin_ns_per_iteration = ns_per_iteration});
    mousedet::Probe p{.machine = vpc.platform(), .port = nullptr, .snapshot = {}, .delay_count = 0};
    mousedet::calibrate_delay(p);
    EXPECT_NEAR(p.delay_count * ns_per_iteration / 1000.0, tick_us * 2.0 / 110, 10.0);
    const auto start = vpc.now();
    EXPECT_TRUE(mousedet::delay_units(p, 100));
    const auto elapsed = (vpc.now() - start).count();
    EXPECT_GE(elapsed, 99'000);
    EXPECT_LE(elapsed, 101'000);
  }
}

}  // namespace
