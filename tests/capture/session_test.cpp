// Whole touchtest runs on a virtual PC with both lines recorded: a session replayed from its
// capture leaves the same screens, and a minute of reports at full line speed is recorded
// without losing an event.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devices/replay_device.h"
#include "devices/touch_controller.h"
#include "platform/capture/capture_line.h"
#include "platform/capture/format.h"
#include "platform/capture/recorder.h"
#include "sim/virtual_pc.h"
#include "tests/support/work_dir.h"
#include "touchtest/touchtest.h"

namespace {

using devices::ReplayDevice;
using devices::TouchController;
using sim::Time;
using namespace std::chrono_literals;

// Each test runs in a fresh directory holding a ts.def, so start-up asks for no key.
class Session : public ::testing::Test {
 protected:
  test_support::WorkDir dir_{test_support::tolerances_12_12};

  // Runs touchtest with both of vpc's lines recorded into `path`.
  static void run_recorded(sim::VirtualPc& vpc, const std::string& path,
                           size_t capacity = capture::Recorder::default_capacity) {
    capture::Recorder recorder([&vpc] { return vpc.now().count(); }, capacity);
    ASSERT_TRUE(recorder.open(path));
    capture::CaptureLine com1(vpc.line(pc::com1), recorder, 0);
    capture::CaptureLine com2(vpc.line(pc::com2), recorder, 1);
    pc::Pc& machine = vpc.platform();
    machine.com[0] = &com1;
    machine.com[1] = &com2;
    EXPECT_EQ(touchtest::run_touchtest(machine), 0);
    EXPECT_FALSE(vpc.hit_time_limit());
    machine.com[0] = &vpc.line(pc::com1);
    machine.com[1] = &vpc.line(pc::com2);
    EXPECT_EQ(recorder.lost(), 0u);
  }

  static std::vector<uint8_t> delivered(const sim::VirtualLine& line) {
    std::vector<uint8_t> out;
    for (const sim::LineEvent& e : line.events())
      if (e.kind == sim::LineEventKind::delivered) out.push_back(static_cast<uint8_t>(e.value));
    return out;
  }
};

// The keys of the session, and the times at which its screens are compared: each mode's
// stroke before the next mode key wipes it, and the one after the Reset.
void script(sim::VirtualPc& vpc) {
  vpc.keyboard.type_at(3s, "+").type_at(4s, "*").type_at(5s, "/").type_at(6s, "-");
  vpc.keyboard.type_at(7s, "R").type_at(11s, "\x1b");
}
const std::vector<Time> shot_times = {3800ms, 4800ms, 5800ms, 6800ms, 10800ms};

TEST_F(Session, AReplayedCaptureLeavesTheSameScreens) {
  // The controller on COM2, so that COM1's silent probe is in the capture too.
  sim::VirtualPc original;
  auto& ctl = original.attach<TouchController>(pc::com2, {.x_range = 1024, .y_range = 1024});
  const std::vector<TouchController::Point> diagonal = {{200, 300}, {300, 380}, {400, 470}};
  std::vector<TouchController::Point> dots;
  for (uint16_t i = 0; i < 12; ++i) dots.push_back({uint16_t(150 + 40 * i), 600});
  // Horizontal, then straying upwards: "nonlinear".
  const std::vector<TouchController::Point> straying = {{150, 500}, {150, 500}, {250, 502},
                                                        {350, 503}, {450, 540}, {550, 600}};
  ctl.stroke_at(3200ms, diagonal);                               // Cross
  ctl.stroke_at(4200ms, dots);                                   // Point
  ctl.stroke_at(5200ms, straying);                               // Linear
  ctl.stroke_at(6200ms, diagonal).relative_at(6500ms, 40, -30);  // Line and the relative pen
  ctl.stroke_at(10200ms, {{600, 200}, {600, 200}, {650, 500}, {700, 800}});  // after the Reset
  script(original);
  std::vector<const sim::ScreenShot*> before;
  for (Time t : shot_times) before.push_back(&original.screen_at(t));
  run_recorded(original, "session.txt");

  const capture::Parsed parsed = capture::read_file("session.txt");
  ASSERT_EQ(parsed.error, "");
  sim::VirtualPc replay;
  auto& device =
      replay.attach<ReplayDevice>(pc::com2, {capture::events_for_port(parsed.events, pc::com2)});
  script(replay);
  std::vector<const sim::ScreenShot*> after;
  for (Time t : shot_times) after.push_back(&replay.screen_at(t));
  EXPECT_EQ(touchtest::run_touchtest(replay.platform()), 0);

  // The session drew what it should have: no two blank screens compared.
  EXPECT_EQ(before[0]->text(2, 2, 17), "COM 2  Controller");
  EXPECT_EQ(before[2]->text(2, 25, 9), "nonlinear");
  EXPECT_EQ(before[4]->text(2, 2, 17), "COM 2  Controller");
  for (size_t i = 0; i < shot_times.size(); ++i) {
    SCOPED_TRACE("screen at " + std::to_string(shot_times[i].count()) + " us");
    EXPECT_GT(before[i]->count(2, 1, 50, 500, 478), 2);
    EXPECT_TRUE(before[i]->pixels() == after[i]->pixels());
  }
  // The replay heard the same commands and gave the same bytes back.
  EXPECT_EQ(replay.line(pc::com2).bytes_to_device(), original.line(pc::com2).bytes_to_device());
  EXPECT_EQ(delivered(replay.line(pc::com2)), delivered(original.line(pc::com2)));
  EXPECT_EQ(device.unmatched(), 0u);
  EXPECT_EQ(device.cues_passed_over(), 0u);
  EXPECT_EQ(device.cues_matched(), device.cues());
}

TEST_F(Session, AMinuteOfReportsAtFullLineSpeedLosesNoEvent) {
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  // One report every five character times at 9600 8N1: the line never rests.
  const Time report_time = 5 * Time{pc::line_settings_from_bios(pc::bios_9600_8n1).char_time_us()};
  std::vector<TouchController::Point> points;
  for (Time t = 0us; t < 60s; t += report_time)
    points.push_back({uint16_t(100 + points.size() % 500), uint16_t(200 + points.size() % 300)});
  ctl.stroke_at(2s, points, report_time);
  vpc.keyboard.type_at(63s, "\x1b");
  run_recorded(vpc, "minute.txt");

  const capture::Parsed parsed = capture::read_file("minute.txt");
  ASSERT_EQ(parsed.error, "");
  std::vector<uint8_t> rx;
  std::string tx;
  for (const capture::Event& e : parsed.events) {
    EXPECT_NE(e.kind, capture::Kind::lost);
    if (e.port != 0) continue;
    if (e.kind == capture::Kind::rx) rx.push_back(static_cast<uint8_t>(e.value));
    if (e.kind == capture::Kind::tx) tx.push_back(static_cast<char>(e.value));
  }
  EXPECT_GT(rx.size(), 5 * points.size());
  EXPECT_EQ(rx, delivered(vpc.line(pc::com1)));
  EXPECT_EQ(tx, vpc.line(pc::com1).bytes_to_device());
}

}  // namespace
