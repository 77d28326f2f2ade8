// Finding and identifying the controller with the link alone, as a program without a screen
// does it: no Touchtest, no display, only a Link on a virtual PC.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "controller/probe.h"
#include "controller/report_decoder.h"
#include "controller/serial_port.h"
#include "devices/touch_controller.h"
#include "sim/virtual_pc.h"

namespace controller {
namespace {

using devices::TouchController;
using namespace std::chrono_literals;

struct HandshakeCase {
  const char* name;
  TouchController::Settings settings;
  bool version_answered;
  bool ready_seen;
  int16_t version_major;
  int16_t version_minor;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) {
  *os << c.name;
}

class LinkHandshake : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(LinkHandshake, ProbeThenHandshakeOnCom1) {
  const HandshakeCase& c = GetParam();
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, c.settings);
  Link link(vpc.platform());

  const Probe probe = probe_port(link, pc::com1);
  ASSERT_TRUE(probe.found);
  EXPECT_EQ(probe.port, pc::com1);
  EXPECT_EQ(probe.x_range, c.settings.x_range);
  EXPECT_EQ(probe.y_range, c.settings.y_range);
  EXPECT_TRUE(link.port.hooked);

  const Identity id = handshake(link, probe);
  EXPECT_FALSE(id.ended);
  EXPECT_EQ(id.version_answered, c.version_answered);
  EXPECT_EQ(id.ready_seen, c.ready_seen);
  EXPECT_EQ(id.version_major, c.version_major);
  EXPECT_EQ(id.version_minor, c.version_minor);
  EXPECT_EQ(id.x_range, c.settings.x_range);
  EXPECT_EQ(id.y_range, c.settings.y_range);
  EXPECT_EQ(ctl.commands_received(),
            "IQR"
            "Q"
            "VCSA");
  // The port stays hooked with DTR and RTS on, and the controller's touches come through.
  EXPECT_TRUE(link.port.hooked);
  EXPECT_EQ(vpc.line(pc::com1).modem_control(), pc::mcr_out2 | pc::mcr_dtr | pc::mcr_rts);
  ctl.touch_at(vpc.line(pc::com1).now() + 10ms, 0xC2, 300, 400);
  int16_t x = 0;
  int16_t y = 0;
  ReportKind kind = report_none;
  for (int i = 0; i < 10 && kind == report_none; ++i) {
    wait_ms(link, 10);
    while (kind == report_none && !ring_empty(link)) kind = read_report(link, x, y);
  }
  EXPECT_EQ(kind, 0xC2);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 400);
  port_close(link);
  EXPECT_FALSE(link.port.hooked);
}

INSTANTIATE_TEST_SUITE_P(
    Controllers, LinkHandshake,
    ::testing::Values(
        HandshakeCase{"AnswersEverything",
                      {.x_range = 4000, .y_range = 768, .version = 291},
                      true,
                      true,
                      2,
                      35},
        HandshakeCase{"NoVersionReply", {.answers_version = false}, false, true, 0, 0},
        HandshakeCase{"NoReadyByteWithinTwoSeconds", {.ready_delay = 3s}, true, false, 2, 35}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkProbe, SilentPortIsNotFoundAndReleased) {
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {.silent = true});
  Link link(vpc.platform());
  const Probe probe = probe_port(link, pc::com1);
  EXPECT_FALSE(probe.found);
  EXPECT_FALSE(link.port.hooked);
  EXPECT_EQ(ctl.commands_received(), "IQR");
  ASSERT_FALSE(vpc.line(pc::com1).events().empty());
  EXPECT_EQ(vpc.line(pc::com1).events().back().kind, sim::LineEventKind::released);
}

TEST(LinkProbe, FindControllerTriesCom1ThenCom2) {
  sim::VirtualPc vpc;
  auto& silent = vpc.attach<TouchController>(pc::com1, {.silent = true});
  auto& ctl = vpc.attach<TouchController>(pc::com2, {.x_range = 2048});
  Link link(vpc.platform());
  const Probe probe = find_controller(link);
  EXPECT_TRUE(probe.found);
  EXPECT_EQ(probe.port, pc::com2);
  EXPECT_EQ(probe.x_range, 2048);
  EXPECT_EQ(link.port_index, pc::com2);
  EXPECT_EQ(silent.commands_received(), "IQR");
  EXPECT_EQ(ctl.commands_received(), "IQR");
}

// The clear command goes to the program's on_clear; without one it is dropped.
TEST(LinkDecoder, ClearCommandGoesToTheProgram) {
  sim::VirtualPc vpc;
  Link link(vpc.platform());
  int16_t x = 0;
  int16_t y = 0;
  receive_interrupt(&link, 0x50);
  EXPECT_EQ(read_report(link, x, y), report_none);

  static int clears = 0;
  link.on_clear = [](Link&) { ++clears; };
  receive_interrupt(&link, 0x50);
  EXPECT_EQ(read_report(link, x, y), report_none);
  EXPECT_EQ(clears, 1);
}

}  // namespace
}  // namespace controller
