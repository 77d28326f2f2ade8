// touchcal's screens and keys on the virtual PC: one target at a time with its counter and
// prompt, refused touches (too far, moving, too short), Backspace, R and Esc.
#include <gtest/gtest.h>

#include <string>

#include "tests/touchcal/touchcal_run.h"
#include "touchcal/screens.h"
#include "touchtest/touchtest.h"

namespace touchcal_test {
namespace {

// A row's text without the blanks around it.
std::string row_text(const sim::ScreenShot& shot, int row) {
  std::string text = shot.text(row, 1, 80);
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The counter and the prompt of the target shown: below the middle for a target in the top
// half, above it otherwise.
struct Shown {
  std::string counter, prompt;
};
Shown shown(const sim::ScreenShot& shot) {
  for (int row : {22, 7}) {
    const std::string counter = row_text(shot, row);
    if (counter.find(" / ") != std::string::npos) return {counter, row_text(shot, row + 1)};
  }
  return {};
}

const devices::Distortion turned{.rotate_deg = 3, .offset_x = 10};

TEST(TouchcalScreens, OneTargetAtATimeWithItsCounterAndPrompt) {
  TouchcalRun run(turned);
  const auto& first = run.screen_after();
  run.touch(run.target(0));
  const auto& second = run.screen_after();
  run.key_after("\x1b");
  const auto result = run.run();
  EXPECT_EQ(result.status, touchcal::status_trouble);

  EXPECT_EQ(shown(first).counter, "1 / 25");
  EXPECT_EQ(shown(first).prompt, "Touch and hold the centre of the target");
  EXPECT_EQ(row_text(first, 1), "touchcal   COM 1   Ver 2.35   X=1024 Y=1024");
  // The top left target: a crosshair at (64, 48) in a circle of radius 10, nothing else drawn
  // in the drawing colours.
  EXPECT_EQ(first.pixel(64, 48), touchcal::white);
  EXPECT_EQ(first.pixel(48, 48), touchcal::white);
  EXPECT_EQ(first.pixel(64, 32), touchcal::white);
  EXPECT_EQ(first.pixel(74, 48 + 1), touchcal::yellow);
  EXPECT_EQ(first.count(touchcal::yellow, 0, 0, 639, 479),
            first.count(touchcal::yellow, 40, 24, 88, 72));
  // Then the top right one.
  EXPECT_EQ(shown(second).counter, "2 / 25");
  EXPECT_EQ(second.pixel(576, 48), touchcal::white);
  EXPECT_NE(second.pixel(64, 48), touchcal::white);
}

TEST(TouchcalScreens, ATouchFarFromWhereTheFitExpectsItIsRefused) {
  TouchcalRun run(turned);
  for (size_t i = 0; i < 4; ++i) run.touch(run.target(i));
  // The fifth target, touched 20 % of the range off.
  run.touch(run.target(4), 0.2 * 1024, 0);
  const auto& refused = run.screen_after();
  run.touch(run.target(4));
  const auto& taken = run.screen_after();
  for (size_t i = 5; i < run.target_count(); ++i) run.touch(run.target(i));
  run.key_after("\x1b");
  const auto result = run.run();

  EXPECT_EQ(shown(refused).counter, "5 / 25");
  EXPECT_EQ(shown(refused).prompt, "Too far from the target: touch it again");
  EXPECT_EQ(shown(taken).counter, "6 / 25");
  EXPECT_EQ(shown(taken).prompt, "Touch and hold the centre of the target");
  ASSERT_TRUE(result.completed);
  EXPECT_EQ(result.status, touchcal::status_pass);
  EXPECT_LT(result.figures.after.largest, 1.0);
}

TEST(TouchcalScreens, ATouchThatMovesOrIsTooShortIsRefused) {
  TouchcalRun run(turned);
  const panel::Point t = run.target(0);
  // Sliding 40 units across the target.
  std::vector<devices::TouchController::Position> slide;
  for (int i = 0; i < 20; ++i) slide.push_back({t.x * 1024 - 20 + 2 * i, t.y * 1024});
  run.touch_along(slide);
  const auto& moved = run.screen_after();
  // Lifted after five samples.
  run.touch_along(std::vector<devices::TouchController::Position>(5, {t.x * 1024, t.y * 1024}));
  const auto& short_touch = run.screen_after();
  // Trembling within 1 % of the range is holding still.
  std::vector<devices::TouchController::Position> tremble;
  for (int i = 0; i < 20; ++i)
    tremble.push_back({t.x * 1024 + (i % 3) * 3, t.y * 1024 - (i % 2) * 4});
  run.touch_along(tremble);
  const auto& held = run.screen_after();
  run.key_after("\x1b");
  run.run();

  EXPECT_EQ(shown(moved).counter, "1 / 25");
  EXPECT_EQ(shown(moved).prompt, "Hold still");
  EXPECT_EQ(shown(short_touch).counter, "1 / 25");
  EXPECT_EQ(shown(short_touch).prompt, "Hold still");
  EXPECT_EQ(shown(held).counter, "2 / 25");
}

TEST(TouchcalScreens, BackspaceTakesTheLastPointAgainAndRStartsAgain) {
  TouchcalRun run({});
  run.touch(run.target(0)).touch(run.target(1), 40, 0);
  run.key_after("\b");
  const auto& back = run.screen_after();
  run.touch(run.target(1)).touch(run.target(2));
  run.key_after("r");
  const auto& again = run.screen_after();
  run.touch_every_target();
  const auto& last = run.screen_after();
  run.key_after("\b");  // the last screen stays: its files are written
  run.key_after("R");
  const auto& still_last = run.screen_after();
  run.key_after("\x1b");
  const auto result = run.run();

  EXPECT_EQ(shown(back).counter, "2 / 25");
  EXPECT_EQ(shown(again).counter, "1 / 25");
  EXPECT_EQ(row_text(last, 30).substr(0, 19), "Lines: red before x");
  EXPECT_TRUE(still_last.pixels() == last.pixels());
  ASSERT_TRUE(result.completed);
  // The second target's point is the one taken again, on a true panel right on the target.
  EXPECT_NEAR(result.figures.targets[1].point.raw.x, 0.9 * 1024, 0.5);
  EXPECT_LT(result.figures.before.largest, 0.75);
  EXPECT_EQ(result.status, touchcal::status_pass);
}

TEST(TouchcalScreens, EscBeforeTheLastTargetWritesNothing) {
  TouchcalRun run(turned);
  run.settings.matrix_file = "panel.matrix";
  run.settings.json_file = "panel.json";
  for (size_t i = 0; i + 1 < run.target_count(); ++i) run.touch(run.target(i));
  run.key_after("\x1b");
  const auto result = run.run();
  EXPECT_FALSE(result.completed);
  EXPECT_EQ(result.status, touchcal::status_trouble);
  EXPECT_EQ(result.why, "ended before the last target: nothing written");
  EXPECT_FALSE(run.exists("panel.matrix"));
  EXPECT_FALSE(run.exists("panel.json"));
  // The screen is as it was at start-up.
  EXPECT_EQ(run.vpc.platform().video.mode(), pc::mode_vga_text);
}

TEST(TouchcalScreens, NoControllerIsTheErrorScreenAndRLooksAgain) {
  sim::VirtualPc vpc;
  test_support::WorkDir dir;
  // Each port is probed for some 1.3 s.
  vpc.keyboard.type_at(4s, "r").type_at(9s, "\x1b");
  const auto& error = vpc.screen_at(3500ms);
  const auto& looking = vpc.screen_at(4100ms);
  const touchcal::Settings settings;
  const auto result = touchcal::run_touchcal(vpc.platform(), settings);
  EXPECT_EQ(result.status, touchcal::status_trouble);
  EXPECT_EQ(result.why, "no controller answered on COM1 or COM2");
  EXPECT_EQ(row_text(error, 15), "Controller Error !");
  EXPECT_EQ(row_text(error, 17), "R: look again   Esc: end");
  EXPECT_EQ(row_text(looking, 15), "Looking for the touch controller on COM1 and COM2");
}

// touchcal finds the controller with touchtest's own probe and handshake: the two programs'
// lines carry the same events at the same times until the targets are shown.
TEST(TouchcalScreens, TheWireTimelineIsTouchtests) {
  auto timeline = [](const sim::VirtualLine& line) {
    std::vector<std::string> out;
    for (const auto& e : line.events())
      if (e.time < targets_shown) out.push_back(sim::describe(e));
    return out;
  };
  std::vector<std::string> lines[2][2];
  for (int program = 0; program < 2; ++program) {
    test_support::WorkDir dir(test_support::tolerances_12_12);
    sim::VirtualPc vpc;
    vpc.attach<devices::TouchController>(pc::com2);
    vpc.keyboard.type_at(targets_shown + 1s, "\x1b");
    if (program == 0) {
      touchtest::run_touchtest(vpc.platform());
    } else {
      touchcal::run_touchcal(vpc.platform(), touchcal::Settings{});
    }
    for (int port = 0; port < 2; ++port) lines[program][port] = timeline(vpc.line(port));
  }
  EXPECT_EQ(lines[1][0], lines[0][0]);
  EXPECT_EQ(lines[1][1], lines[0][1]);
  EXPECT_GT(lines[1][1].size(), 50u);
}

}  // namespace
}  // namespace touchcal_test
