// Finding and identifying the controller, end to end on a virtual PC: what the controller
// sees on the wire and when, the status line, the error screen, Reset.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/touch_controller.h"
#include "sim/virtual_pc.h"
#include "tests/devices/pseudo_terminal_view.h"
#include "tests/support/work_dir.h"
#include "touchtest/touchtest.h"

namespace touchtest {
namespace {

using devices::TouchController;
using sim::LineEventKind;
using sim::Time;
using namespace std::chrono_literals;

// Each test runs in a fresh directory holding a ts.def, so start-up asks for no key.
class Connection : public ::testing::Test {
 protected:
  int run() {
    const int status = run_touchtest(vpc.platform());
    EXPECT_FALSE(vpc.hit_time_limit());
    return status;
  }

  // Times (virtual) at which the device received each byte the PC sent on a port.
  std::vector<std::pair<Time, char>> sent(pc::PortIndex port) {
    std::vector<std::pair<Time, char>> out;
    for (const auto& e : vpc.line(port).events())
      if (e.kind == LineEventKind::to_device) out.emplace_back(e.time, static_cast<char>(e.value));
    return out;
  }
  Time first(pc::PortIndex port, LineEventKind kind, uint32_t value) {
    for (const auto& e : vpc.line(port).events())
      if (e.kind == kind && e.value == value) return e.time;
    return Time{-1};
  }

  test_support::WorkDir dir{test_support::tolerances_12_12};
  sim::VirtualPc vpc;
};

std::string line_log(const sim::VirtualLine& line) {
  std::string out;
  for (const auto& e : line.events()) {
    if (e.kind == LineEventKind::from_device || e.kind == LineEventKind::delivered) continue;
    out += sim::describe(e) + "\n";
  }
  return out;
}

TEST_F(Connection, ControllerOnCom1AnswersTheProbeAndTheHandshake) {
  auto& ctl = vpc.attach<TouchController>(pc::com1, {.x_range = 4000, .y_range = 768});
  vpc.keyboard.type_at(6s, "\x1b");
  const auto& shot = vpc.screen_at(5s);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(ctl.commands_received(),
            "IQR"
            "Q"
            "VCSA");
  EXPECT_EQ(shot.text(2, 2, 5), "COM 1");
  EXPECT_EQ(shot.text(2, 9, 13), "Controller OK");
  EXPECT_EQ(shot.text(2, 53, 13), "X=4000 Y= 768");
  // COM2 is never touched when COM1 answers.
  EXPECT_TRUE(vpc.line(pc::com2).events().empty());
  // The wire, in order and with its times: the probe at 9600 8N1 ("I", 100 ms, "Q" "R", the
  // reply on the fifth poll), "Q" and 100 ms, the 1200-baud phase with its 200 ms pulse and
  // the 09h, 100 ms, the re-open at 9600, "V", "C", "S" "A" and the second pulse; Esc at 6 s.
  EXPECT_EQ(line_log(vpc.line(pc::com1)),
            "0.000001 line_settings 9600 8N1\n"
            "0.000001 hooked\n"
            "0.000001 interrupt_enable 01\n"
            "0.000001 modem_control 08\n"
            "0.001044 to_device 49\n"
            "0.101045 to_device 51\n"
            "0.102087 to_device 52\n"
            "0.201053 to_device 51\n"
            "0.300012 released\n"
            "0.300012 line_settings 1200 7N1\n"
            "0.300012 hooked\n"
            "0.300012 interrupt_enable 01\n"
            "0.300012 modem_control 08\n"
            "0.400012 modem_control 08\n"
            "0.600012 modem_control 0B\n"
            "0.612513 released\n"
            "0.712513 line_settings 9600 8N1\n"
            "0.712513 hooked\n"
            "0.712513 interrupt_enable 01\n"
            "0.712513 modem_control 08\n"
            "0.813556 to_device 56\n"
            "0.913563 to_device 43\n"
            "1.012529 modem_control 08\n"
            "1.013570 to_device 53\n"
            "1.014612 to_device 41\n"
            "1.212529 modem_control 0B\n"
            "6.000011 released\n");
}

TEST_F(Connection, StatusLineShowsPortVersionAndRanges) {
  struct Row {
    uint16_t version;
    uint16_t x_range, y_range;
    const char* version_text;
    const char* ranges;
  };
  const Row rows[] = {
      {291, 4000, 768, "Ver 2.35", "X=4000 Y= 768"},
      {256, 1024, 1024, "Ver 2.0 ", "X=1024 Y=1024"},
      {5, 4095, 9, "Ver 0.5 ", "X=4095 Y=   9"},
  };
  for (const Row& row : rows) {
    sim::VirtualPc pc2;
    pc2.attach<TouchController>(
        pc::com2, {.x_range = row.x_range, .y_range = row.y_range, .version = row.version});
    pc2.keyboard.type_at(8s, "\x1b");
    const auto& shot = pc2.screen_at(7s);
    ASSERT_EQ(run_touchtest(pc2.platform()), 0);
    SCOPED_TRACE(row.version_text);
    EXPECT_EQ(shot.text(2, 2, 5), "COM 2");
    EXPECT_EQ(shot.colour_at_cell(2, 2), 14);
    EXPECT_EQ(shot.text(2, 9, 18), "Controller OK     ");
    EXPECT_EQ(shot.colour_at_cell(2, 9), 9);
    EXPECT_EQ(shot.text(2, 27, 9), "         ");
    EXPECT_EQ(shot.text(2, 36, 8), row.version_text);
    EXPECT_EQ(shot.colour_at_cell(2, 36), 14);
    EXPECT_EQ(shot.text(2, 44, 9), "         ");
    EXPECT_EQ(shot.text(2, 53, 13), row.ranges);
    EXPECT_EQ(shot.colour_at_cell(2, 53), 14);
    EXPECT_EQ(shot.colour_at_cell(2, 60), 14);
  }
}

TEST_F(Connection, ControllerOnCom2IsFoundAfterCom1HasBeenProbed) {
  auto& ctl = vpc.attach<TouchController>(pc::com2, {});
  vpc.keyboard.type_at(8s, "\x1b");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(vpc.line(pc::com1).bytes_to_device(), "IQR");
  EXPECT_EQ(ctl.commands_received(),
            "IQR"
            "Q"
            "VCSA");
  // COM1's probe: 100 ms after "I", then 60 polls 20 ms apart, before COM2's "I".
  const Time com1_i = sent(pc::com1).at(0).first;
  const Time com2_i = sent(pc::com2).at(0).first;
  EXPECT_GT(com2_i - com1_i, 1300ms);
  EXPECT_LT(com2_i - com1_i, 1320ms);
}

TEST_F(Connection, AbsentPortsProbeAsSilentOnes) {
  vpc.make_absent(pc::com1);
  vpc.make_absent(pc::com2);
  const auto& before = vpc.screen_at(2500ms);
  const auto& after = vpc.screen_at(2700ms);
  vpc.keyboard.type_at(3s, "\x1b");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(before.text(2, 2, 18), "                  ");
  EXPECT_EQ(after.text(2, 2, 18), "Controller Error !");
}

TEST_F(Connection, NoControllerShowsTheErrorScreenAfterBothProbes) {
  const auto& before = vpc.screen_at(2500ms);
  const auto& after = vpc.screen_at(2700ms);
  vpc.keyboard.type_at(3s, "\x1b");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(before.text(2, 2, 18), "                  ");
  EXPECT_EQ(after.text(2, 2, 18), "Controller Error !");
  EXPECT_EQ(after.colour_at_cell(2, 2), 4);
  EXPECT_EQ(vpc.line(pc::com1).bytes_to_device(), "IQR");
  EXPECT_EQ(vpc.line(pc::com2).bytes_to_device(), "IQR");
  // Esc restored the start-up mode.
  EXPECT_FALSE(vpc.video().graphics());
}

TEST_F(Connection, ErrorScreenKeysAreComparedByteByByte) {
  struct Row {
    const char* name;
    std::string keys;
    int probes_of_com1;  // "IQR" sent to COM1 this many times
  };
  const std::vector<Row> rows = {
      {"r retries", "r", 2},
      {"R retries", "R", 2},
      {"other keys are ignored", "xq \r", 1},
      {"Insert (00h 52h) acts as R", std::string("\0R", 2), 2},
      {"00h 72h acts as r", std::string("\0r", 2), 2},
      {"00h 1Bh acts as Esc", std::string("\0\x1b", 2), 1},
  };
  for (const Row& row : rows) {
    sim::VirtualPc pc2;
    pc2.keyboard.type_at(3s, row.keys);
    pc2.keyboard.type_at(9s, "\x1b");
    ASSERT_EQ(run_touchtest(pc2.platform()), 0) << row.name;
    std::string expected;
    for (int i = 0; i < row.probes_of_com1; ++i) expected += "IQR";
    EXPECT_EQ(pc2.line(pc::com1).bytes_to_device(), expected) << row.name;
  }
}

TEST_F(Connection, ReplyAlreadyInTheRingTakesFivePolls) {
  // The reply is complete before the first poll after the 20 ms wait: one byte a poll.
  auto& ctl = vpc.attach<TouchController>(pc::com1, {.reply_delay = 0us});
  vpc.keyboard.type_at(6s, "\x1b");
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(ctl.commands_received().substr(0, 4), "IQRQ");
  const auto bytes = sent(pc::com1);
  // From the probe's "Q" to the handshake's "Q": the poll right after "R" finds nothing, then
  // five polls take the reply a byte at a time, four 20 ms waits between them: five waits.
  const Time gap = bytes[3].first - bytes[1].first;
  EXPECT_GT(gap, 100ms);
  EXPECT_LT(gap, 101ms);
}

TEST_F(Connection, BytesAheadOfTheReplyUseUpThePolls) {
  // Each garbage byte takes one poll; the reply's fifth byte must be among the 60 taken.
  struct Row {
    int garbage;
    bool found_on_com1;
  };
  // The poll right after "R" finds nothing yet, so 54 garbage bytes are the most that leave
  // room for the five bytes of the reply.
  for (const Row row : {Row{50, true}, Row{54, true}, Row{55, false}}) {
    sim::VirtualPc pc2;
    auto& ctl = pc2.attach<TouchController>(pc::com1, {});
    // Queued as "R" goes out, so the reply comes behind them.
    ctl.bytes_at(100ms, std::vector<uint8_t>(static_cast<size_t>(row.garbage), 0x01));
    pc2.keyboard.type_at(7s, "\x1b");
    ASSERT_EQ(run_touchtest(pc2.platform()), 0);
    EXPECT_EQ(pc2.line(pc::com2).bytes_to_device().empty(), row.found_on_com1) << row.garbage;
  }
}

TEST_F(Connection, TouchReportDuringThePollsIsNoReply) {
  auto& ctl = vpc.attach<TouchController>(pc::com1, {.x_range = 2000, .y_range = 1000});
  ctl.bytes_at(100ms, {0xC2, 0x01, 0x00, 0x01, 0x00});
  vpc.keyboard.type_at(6s, "\x1b");
  const auto& shot = vpc.screen_at(5s);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(shot.text(2, 53, 13), "X=2000 Y=1000");
}

TEST_F(Connection, NoReplyToVersionShowsVer00AndTheHandshakeGoesOn) {
  auto& ctl = vpc.attach<TouchController>(pc::com1, {.answers_version = false});
  vpc.keyboard.type_at(6s, "\x1b");
  const auto& shot = vpc.screen_at(5s);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(ctl.commands_received(),
            "IQR"
            "Q"
            "VCSA");
  EXPECT_EQ(shot.text(2, 9, 13), "Controller OK");
  EXPECT_EQ(shot.text(2, 36, 9), "Ver 0.0  ");
}

TEST_F(Connection, ResetWithTheControllerOnCom2ReleasesCom2AndProbesCom1First) {
  auto& ctl = vpc.attach<TouchController>(pc::com2, {});
  vpc.keyboard.type_at(6s, "R");
  vpc.keyboard.type_at(12s, "\x1b");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(ctl.commands_received(),
            "IQRQVCSA"
            "IQRQVCSA");
  EXPECT_EQ(vpc.line(pc::com1).bytes_to_device(), "IQRIQR");
  // COM2 is released at the Reset, before COM1's second probe begins.
  Time released{-1};
  for (const auto& e : vpc.line(pc::com2).events())
    if (e.kind == LineEventKind::released && e.time >= 6s && released < 0s) released = e.time;
  const Time com1_again = sent(pc::com1).at(3).first;
  EXPECT_GE(released, 6s);
  EXPECT_LT(released, com1_again);
}

TEST_F(Connection, FailedResetLeavesThePreviousVersionAndRangesBesideTheError) {
  auto& ctl = vpc.attach<TouchController>(pc::com1, {.x_range = 4000, .y_range = 768});
  ctl.cut_off_at(5500ms);
  vpc.keyboard.type_at(6s, "r");
  vpc.keyboard.type_at(12s, "\x1b");
  const auto& shot = vpc.screen_at(11s);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(shot.text(2, 2, 18), "Controller Error !");
  EXPECT_EQ(shot.text(2, 36, 8), "Ver 2.35");
  EXPECT_EQ(shot.text(2, 53, 13), "X=4000 Y= 768");
}

TEST_F(Connection, LeftoversFromCom1CannotCompleteAReplyOnCom2) {
  // COM1 holds the start of a reply that never ends; COM2 has the controller.
  auto& junk = vpc.attach<TouchController>(pc::com1, {.silent = true});
  junk.bytes_at(50ms, {0xCF, 0x00, 0x00, 0x00});
  vpc.attach<TouchController>(pc::com2, {.x_range = 1024, .y_range = 600});
  vpc.keyboard.type_at(8s, "\x1b");
  const auto& shot = vpc.screen_at(7s);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(shot.text(2, 2, 5), "COM 2");
  EXPECT_EQ(shot.text(2, 53, 13), "X=1024 Y= 600");
}

TEST_F(Connection, ShorterVersionAfterResetLeavesNoDigitsOfTheLongerOne) {
  // Ver 31.127 on COM1 until its cable is cut; after the Reset COM2 answers with Ver 0.5.
  auto& first = vpc.attach<TouchController>(pc::com1, {.version = 31 * 128 + 127});
  first.cut_off_at(5500ms);
  vpc.attach<TouchController>(pc::com2, {.version = 5});
  vpc.keyboard.type_at(6s, "r");
  vpc.keyboard.type_at(14s, "\x1b");
  const auto& long_version = vpc.screen_at(5s);
  const auto& short_version = vpc.screen_at(13s);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(long_version.text(2, 27, 26), "         Ver 31.127       ");
  EXPECT_EQ(short_version.text(2, 2, 5), "COM 2");
  EXPECT_EQ(short_version.text(2, 27, 26), "         Ver 0.5          ");
}

TEST_F(Connection, ReadyByteIsAwaitedForTwoSecondsThenTheHandshakeGoesOn) {
  auto& ctl = vpc.attach<TouchController>(pc::com1, {.ready_delay = 10s});
  vpc.keyboard.type_at(8s, "\x1b");
  const auto& shot = vpc.screen_at(7s);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(ctl.commands_received(),
            "IQR"
            "Q"
            "VCSA");
  EXPECT_EQ(shot.text(2, 9, 13), "Controller OK");
  // DTR and RTS on, two seconds of waiting, 100 ms, the re-open, 100 ms, then "V".
  const Time lines_on = first(pc::com1, LineEventKind::modem_control, 0x0B);
  const Time version = first(pc::com1, LineEventKind::to_device, 'V');
  EXPECT_GT(version - lines_on, 2200ms);
  EXPECT_LT(version - lines_on, 2205ms);
}

// Behind a pseudo-terminal the controller sees neither the 7 data bits nor the pulse, only the
// switch to 1200 baud: its 09h is in the ring before the pulse ends, and the handshake takes
// no longer than on a full line (not the ready byte's two seconds).
TEST_F(Connection, ControllerBehindAPseudoTerminalConnectsWithoutWaitingForTheReadyByte) {
  auto& view = vpc.attach<devices_test::PseudoTerminalView<TouchController>>(pc::com1);
  vpc.keyboard.type_at(6s, "\x1b");
  const auto& shot = vpc.screen_at(5s);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(view.device.commands_received(),
            "IQR"
            "Q"
            "VCSA");
  EXPECT_EQ(shot.text(2, 9, 13), "Controller OK");
  // The 09h reached the program while the line was at 1200 baud.
  Time at_1200{-1};
  Time ready{-1};
  for (const auto& e : vpc.line(pc::com1).events()) {
    if (e.kind == LineEventKind::line_settings && e.settings.baud == 1200) at_1200 = e.time;
    if (e.kind == LineEventKind::delivered && e.value == 0x09 && at_1200 >= Time{0}) ready = e.time;
  }
  EXPECT_GE(ready, at_1200);
  EXPECT_LT(ready, at_1200 + 100ms);
  // The second pulse ends as on a full line (1.212529 s there), a little sooner: the 09h was
  // already there when the first pulse ended.
  Time lines_on{-1};
  for (const auto& e : vpc.line(pc::com1).events())
    if (e.kind == LineEventKind::modem_control && e.value == 0x0B) lines_on = e.time;
  EXPECT_GT(lines_on, 1150ms);
  EXPECT_LE(lines_on, 1212529us);
}

TEST_F(Connection, ZeroRangeKeepsTheConnectionWithAScaleOfZero) {
  vpc.attach<TouchController>(pc::com1, {.x_range = 0, .y_range = 768});
  vpc.keyboard.type_at(6s, "\x1b");
  const auto& shot = vpc.screen_at(5s);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(shot.text(2, 9, 13), "Controller OK");
  EXPECT_EQ(shot.text(2, 53, 6), "X=   0");
}

TEST_F(Connection, ManyResetsEndNormally) {
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  constexpr int resets = 100;
  for (int i = 0; i < resets; ++i) vpc.keyboard.type_at(Time{5s} + i * 4s, "r");
  vpc.keyboard.type_at(Time{5s} + resets * 4s, "\x1b");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(ctl.commands_received().size(), 8u * (resets + 1));
}

TEST_F(Connection, CtrlCHasNoCommandButAQuitRequestEndsTheProgram) {
  vpc.attach<TouchController>(pc::com1, {});
  vpc.keyboard.type_at(5s, "\x03");
  vpc.keyboard.quit_at(6s);
  EXPECT_EQ(run(), 0);
  EXPECT_GE(vpc.now(), 6s);
  EXPECT_FALSE(vpc.video().graphics());
}

// A request to end cuts the probe and the handshake short wherever it comes: the program
// releases the port and restores the start-up mode within one step of its waits (20 ms).
TEST_F(Connection, AQuitRequestEndsTheProbeAndTheHandshakeAtOnce) {
  struct Row {
    const char* name;
    bool controller;  // on COM1; else both ports are silent
    Time quit_at;
    const char* com1_sent;  // what COM1's far end received
  } rows[] = {
      {"during the wait after I", false, 50ms, "I"},
      {"during COM1's polls for the range", false, 900ms, "IQR"},
      {"during the modem-line pulse", true, Time{400ms}, "IQRQ"},
      {"while the ready byte is awaited", true, Time{1000ms}, "IQRQ"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::VirtualPc machine;
    if (row.controller) machine.attach<TouchController>(pc::com1, {.ready_delay = 1500ms});
    machine.keyboard.quit_at(row.quit_at);
    EXPECT_EQ(run_touchtest(machine.platform()), 0);
    EXPECT_LE(machine.now(), row.quit_at + 20ms);
    EXPECT_EQ(machine.line(pc::com1).bytes_to_device(), row.com1_sent);
    EXPECT_EQ(machine.line(pc::com2).bytes_to_device(), "") << "COM2 is never probed";
    EXPECT_EQ(machine.line(pc::com1).events().back().kind, LineEventKind::released);
    EXPECT_FALSE(machine.video().graphics());
  }
}

}  // namespace
}  // namespace touchtest
