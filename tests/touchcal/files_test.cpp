// What touchcal writes when the last target is taken: each file asked for, whole or not at
// all, never over something that is not a regular file; the table on standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "panel/matrix_file.h"
#include "panel/numbers.h"
#include "platform/logbook.h"
#include "tests/support/file_text.h"
#include "tests/touchcal/touchcal_run.h"
#include "touchcal/screens.h"

namespace touchcal_test {
namespace {

namespace fs = std::filesystem;

const devices::Distortion turned{.rotate_deg = 3, .scale_x = 0.97, .offset_x = 10};

std::string row_text(const sim::ScreenShot& shot, int row) {
  std::string text = shot.text(row, 1, 80);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(TouchcalFiles, EveryFileAskedForIsWrittenWhenTheLastTargetIsTaken) {
  TouchcalRun run(turned);
  auto& s = run.settings;
  s.matrix_file = "cal.matrix";
  s.udev_file = "99-touchcal.rules";
  s.xorg_file = "99-touchcal.conf";
  s.pointercal_file = "pointercal";
  s.json_file = "cal.json";
  s.device_name = "Panel 7";
  s.panel = panel::PanelSize{300, 225};
  s.accuracy = panel::Length{1, true};
  run.touch_every_target();
  const auto& last = run.screen_after();
  // Written before Esc: the files are there while the last screen stands.
  bool all_there = false;
  run.vpc.call_at(run.next, [&] {
    all_there = run.exists("cal.matrix") && run.exists("99-touchcal.rules") &&
                run.exists("99-touchcal.conf") && run.exists("pointercal") &&
                run.exists("cal.json");
  });
  run.next += 100ms;
  run.key_after("\x1b");
  const auto result = run.run();
  ASSERT_TRUE(result.completed);
  EXPECT_TRUE(all_there);
  EXPECT_EQ(result.status, touchcal::status_pass);
  const panel::Matrix& m = result.figures.fit.matrix;
  EXPECT_EQ(test_support::file_text("cal.matrix"), panel::matrix_file_text(m));
  EXPECT_EQ(test_support::file_text("99-touchcal.rules"), panel::udev_rule_text(m, "Panel 7"));
  EXPECT_EQ(test_support::file_text("99-touchcal.conf"), panel::xorg_snippet_text(m, "Panel 7"));
  EXPECT_EQ(test_support::file_text("pointercal"),
            panel::pointercal_text(m, {1024, 1024}, {640, 480}));
  EXPECT_EQ(test_support::file_text("cal.json"), panel::json_text(result.run, result.figures));
  EXPECT_EQ(row_text(last, 29),
            " Written: cal.matrix  99-touchcal.rules  99-touchcal.conf  pointercal  cal.json");
  EXPECT_EQ(row_text(last, 3).substr(0, 44), " Limit for every leave-one-out error: 1.00 m");
  EXPECT_EQ(row_text(last, 1).substr(74), "PASS");

  const std::string table = touchcal::result_table(result, "touchcal 1.1");
  EXPECT_EQ(
      table.substr(0, table.find('\n')),
      "touchcal 1.1: COM1, version 2.35, range 1024 x 1024, 25 targets (grid 5, margin 10 %)");
  EXPECT_EQ(table.substr(table.size() - 5), "PASS\n");
  EXPECT_NE(table.find("matrix: " + panel::matrix_numbers(m) + "\n"), std::string::npos);
  EXPECT_NE(table.find("udev rule: 99-touchcal.rules\n"), std::string::npos);
}

// The safe-write cases: a symbolic link, a directory or a FIFO where a file is asked for is
// left alone and said; a file in a directory that does not exist is said; the others are
// still written, and the run ends in trouble.
TEST(TouchcalFiles, WhatIsNotARegularFileIsLeftAlone) {
  TouchcalRun run(turned);
  std::ofstream("target") << "someone's file\n";
  fs::create_symlink("target", "link.matrix");
  fs::create_directory("dir.json");
  ASSERT_EQ(::mkfifo("fifo.rules", 0600), 0);
  std::ofstream("old.conf") << "an older calibration\n";
  ::chmod("old.conf", 0640);
  auto& s = run.settings;
  s.matrix_file = "link.matrix";
  s.json_file = "dir.json";
  s.udev_file = "fifo.rules";
  s.xorg_file = "old.conf";
  s.pointercal_file = "no/such/dir/pointercal";
  run.touch_every_target();
  const auto& last = run.screen_after();
  run.key_after("\x1b");
  const auto result = run.run();
  ASSERT_TRUE(result.completed);
  EXPECT_EQ(result.status, touchcal::status_trouble);
  EXPECT_TRUE(result.pass);
  EXPECT_EQ(test_support::file_text("target"), "someone's file\n");
  EXPECT_TRUE(fs::is_directory("dir.json"));
  EXPECT_TRUE(fs::is_fifo("fifo.rules"));
  // A regular file is replaced whole and keeps its mode.
  EXPECT_EQ(test_support::file_text("old.conf"),
            panel::xorg_snippet_text(result.figures.fit.matrix, panel::default_device_name));
  EXPECT_EQ(fs::status("old.conf").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(result.files.size(), 5u);
  EXPECT_EQ(result.files[0].error, "a symbolic link, not a regular file: left alone");
  EXPECT_EQ(result.files[1].error, "not a regular file: left alone");
  EXPECT_EQ(result.files[2].error, "");
  EXPECT_EQ(result.files[3].error, "No such file or directory");
  EXPECT_EQ(result.files[4].error, "a directory, not a regular file: left alone");
  EXPECT_EQ(result.why.substr(0, 60),
            "link.matrix: not written: a symbolic link, not a regular fil");
  EXPECT_EQ(row_text(last, 29).substr(0, 40), " Written: old.conf.  Not written: link.m");
  // Nothing is left behind of the temporary files.
  int entries = 0;
  for (const auto& e : fs::directory_iterator("."))
    entries += e.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0);
}

}  // namespace
}  // namespace touchcal_test

namespace touchcal_test {
namespace {

// What touchcal tells its session, and what a replay's session gives it.
class ListeningLogbook : public pc::Logbook {
 public:
  std::optional<pc::GivenCalibration> given;
  std::vector<pc::GivenCalibration> started;
  std::vector<std::string> shown;
  std::vector<std::string> taken;

  std::optional<pc::GivenCalibration> given_calibration() override { return given; }
  void calibration_started(const pc::GivenCalibration& c) override { started.push_back(c); }
  void point_taken(int number, double x, double y) override {
    taken.push_back(std::to_string(number) + " " + panel::format_number(x, 1) + " " +
                    panel::format_number(y, 1));
  }
  void target_shown(int number, double x, double y) override {
    shown.push_back(std::to_string(number) + " " + panel::format_number(x, 6) + " " +
                    panel::format_number(y, 6));
  }
};

TEST(TouchcalSession, TheGridAndEveryTargetShownAreTold) {
  TouchcalRun run(turned);
  ListeningLogbook session;
  run.vpc.platform().logbook = &session;
  run.settings.panel = panel::PanelSize{300, 225};
  run.touch(run.target(0)).touch(run.target(1));
  run.key_after("\b");
  run.key_after("\x1b");
  run.run();
  ASSERT_EQ(session.started.size(), 1u);
  // With the limit the verdict uses, touchcal's default, 1 % of the 1024-unit range, and the
  // misclick distance, 5 % of it.
  EXPECT_EQ(session.started[0],
            (pc::GivenCalibration{5, 10, true, 300, 225, true, 10.24, false, true, 5}));
  EXPECT_EQ(session.shown,
            (std::vector<std::string>{"1 0.1 0.1", "2 0.9 0.1", "3 0.9 0.9", "2 0.9 0.1"}));
  // The two points taken, numbered by their targets; Backspace took the second away again.
  ASSERT_EQ(session.taken.size(), 2u);
  EXPECT_EQ(session.taken[0].substr(0, 2), "1 ");
  EXPECT_EQ(session.taken[1].substr(0, 2), "2 ");
}

TEST(TouchcalSession, ARecordedGridIsTheOneShown) {
  TouchcalRun run(turned);
  ListeningLogbook session;
  session.given = pc::GivenCalibration{3, 20, false, 0, 0};
  run.vpc.platform().logbook = &session;
  run.settings.grid = 7;  // what the command line said this time
  const auto& first = run.screen_after();
  run.key_after("\x1b");
  run.run();
  EXPECT_EQ(session.started.at(0).grid, 3);
  ASSERT_FALSE(session.shown.empty());
  EXPECT_EQ(session.shown[0], "1 0.2 0.2");
  EXPECT_EQ(first.text(22, 38, 5), "1 / 9");
  EXPECT_EQ(first.pixel(128, 96), touchcal::white);  // the crosshair at 20 % of each side
}

// The limit asked is told with the grid, in millimetres as given; a replay's recorded limit
// judges the replay, whatever its command line asks.
TEST(TouchcalSession, TheLimitIsToldAndARecordedOneJudges) {
  {
    TouchcalRun run(turned);
    ListeningLogbook session;
    run.vpc.platform().logbook = &session;
    run.settings.panel = panel::PanelSize{300, 225};
    run.settings.accuracy = panel::Length{1.5, true};
    run.key_after("\x1b");
    run.run();
    ASSERT_EQ(session.started.size(), 1u);
    EXPECT_TRUE(session.started[0].has_limit);
    EXPECT_EQ(session.started[0].limit, 1.5);
    EXPECT_TRUE(session.started[0].limit_in_mm);
  }
  struct Case {
    pc::GivenCalibration given;
    bool pass;
    std::optional<double> units, mm;
  };
  const Case cases[] = {
      {{5, 10, false, 0, 0, true, 0.001, false}, false, 0.001, std::nullopt},
      {{5, 10, true, 300, 225, true, 50, true}, true, std::nullopt, 50},
      // A recording made before the limit was kept: the command line's (here none).
      {{5, 10, false, 0, 0}, true, 10.24, std::nullopt},
  };
  for (const Case& c : cases) {
    TouchcalRun run(turned);
    ListeningLogbook session;
    session.given = c.given;
    run.vpc.platform().logbook = &session;
    run.settings.accuracy = panel::Length{500, false};  // what the command line said this time
    if (!c.given.has_limit) run.settings.accuracy.reset();
    run.touch_every_target();
    run.key_after("\x1b");
    const touchcal::Result result = run.run();
    ASSERT_TRUE(result.completed);
    EXPECT_EQ(result.pass, c.pass) << c.given.limit;
    EXPECT_EQ(result.run.limit_units, c.units);
    EXPECT_EQ(result.run.limit_mm, c.mm);
    // The capture of a replay holds the limit the replay judged by.
    EXPECT_TRUE(session.started.at(0).has_limit);
    EXPECT_EQ(session.started.at(0).limit, c.units ? *c.units : *c.mm);
    EXPECT_EQ(session.started.at(0).limit_in_mm, c.mm.has_value());
  }
}

// A replay refuses the touches the recording refused and takes those it took: the recorded
// misclick distance counts, not the replay's command line.
TEST(TouchcalSession, ARecordedMisclickDistanceIsTheOneUsed) {
  struct Case {
    std::optional<double> recorded;  // the capture's misclick distance; none: an earlier one
    double command_line;
    bool refused;  // the fifth target, touched 20 % of the range off
  };
  const Case cases[] = {{30, 5, false}, {5, 30, true}, {std::nullopt, 30, false}};
  for (const Case& c : cases) {
    TouchcalRun run(turned);
    ListeningLogbook session;
    session.given = pc::GivenCalibration{5, 10, false, 0, 0, true, 10.24, false};
    if (c.recorded) {
      session.given->has_misclick = true;
      session.given->misclick_percent = *c.recorded;
    }
    run.vpc.platform().logbook = &session;
    run.settings.misclick_percent = c.command_line;
    for (size_t i = 0; i < 4; ++i) run.touch(run.target(i));
    run.touch(run.target(4), 0.2 * 1024, 0);
    run.key_after("\x1b");
    run.run();
    EXPECT_EQ(session.taken.size(), c.refused ? 4u : 5u) << c.command_line;
    EXPECT_EQ(session.started.at(0).misclick_percent, c.recorded.value_or(c.command_line));
  }
}

}  // namespace
}  // namespace touchcal_test
