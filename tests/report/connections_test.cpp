// Strokes of known geometry around the connection: touches during the handshake at the start
// and after a Reset, a Reset that ends on the error screen, mode keys and the controller's
// clear command in the middle of a touch, free drawing beside Linear strokes, a session with
// nothing decided; and, over a long session in every mode, the report judges exactly the
// strokes the screen judged and fails exactly those that showed "nonlinear".

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "controller/probe.h"
#include "devices/touch_controller.h"
#include "report/figures/figures.h"
#include "report/figures/read_session.h"
#include "report/outputs/text.h"
#include "sim/virtual_pc.h"
#include "tests/report/printed.h"
#include "tests/report/recorded.h"
#include "tests/support/work_dir.h"

namespace {

using devices::TouchController;
using report::ConnectionAttempt;
using report::Verdict;
using sim::Time;
using namespace std::chrono_literals;
using Points = std::vector<TouchController::Point>;

Points line_of(int n, int x0, int y0, int dx, int dy) {
  Points p;
  for (int i = 0; i < n; ++i)
    p.push_back({static_cast<uint16_t>(x0 + dx * i), static_cast<uint16_t>(y0 + dy * i)});
  return p;
}

std::string coordinates(const report::Sample& s) {
  char text[32];
  std::snprintf(text, sizeof text, "X=%4d Y=%4d", s.x, s.y);
  return text;
}

report::Session read_session(sim::VirtualPc& vpc) {
  const report::ReadResult read = report::read_capture_text(report_test::run_recorded(vpc));
  EXPECT_TRUE(read.session) << read.error;
  return read.session ? *read.session : report::Session{};
}

// The handshake runs from about 1.3 s to 2.7 s (the controller answers at once). Touches then
// are read by its polls, one byte every 20 ms, and what waits in the ring when the test loop
// starts is drawn: the report lists those samples, in the connection they belong to.
TEST(ReportConnections, TouchesDuringTheHandshakeAreStrokesOfTheirConnection) {
  struct Row {
    const char* what;
    Time at;
    bool version_shown;  // the reply to V came through before the polls gave up
  };
  const Row rows[] = {
      {"after the reply to C", 2450ms, true},
      {"during the polls for the version", 2330ms, true},
      {"from the probe on", 150ms, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test_support::WorkDir dir(test_support::tolerances_12_12);
    sim::VirtualPc vpc;
    auto& ctl = vpc.attach<TouchController>(pc::com1, {});
    const Points points = line_of(row.at < 1s ? 300 : 60, 100, 500, 2, 0);
    ctl.stroke_at(row.at, points);
    const Time end = row.at + Time{10ms} * static_cast<int64_t>(points.size()) + 6s;
    const sim::ScreenShot& shot = vpc.screen_at(end);
    vpc.keyboard.type_at(end + 100ms, "\x1b");
    const report::Session s = read_session(vpc);
    ASSERT_EQ(s.attempts.size(), 1u);
    const ConnectionAttempt& a = s.attempts[0];
    EXPECT_EQ(a.outcome, ConnectionAttempt::Outcome::found);
    EXPECT_EQ(a.version_answered, row.version_shown);
    EXPECT_EQ(shot.text(2, 36, 8), row.version_shown ? "Ver 2.35" : "Ver 0.0 ");
    ASSERT_EQ(s.strokes.size(), 1u);
    const report::Stroke& st = s.strokes[0];
    EXPECT_EQ(st.connection, 1);
    EXPECT_EQ(st.mode, report::Mode::line);
    EXPECT_EQ(st.linear.verdict, Verdict::not_judged);
    EXPECT_TRUE(st.released);
    // The last drawn sample is the one whose coordinates the screen shows.
    EXPECT_EQ(shot.text(2, 67, 13), coordinates(st.samples.back()));
    if (row.version_shown) {
      EXPECT_EQ(st.samples.size(), points.size() - 1);
    }
    // The samples are the touch's, in order, ending at its last point.
    EXPECT_EQ(st.samples.back().x, points.back().x);
    for (size_t i = 1; i < st.samples.size(); ++i)
      EXPECT_EQ(st.samples[i].x, st.samples[i - 1].x + 2);
  }
}

// The bench's waits at their edges: the 60 polls for the reply to R, the 50 for V's and C's,
// and the 2 s for the ready byte. Each row's controller answers every command reply_delay after
// it arrives and sends its 09h ready_delay after DTR and RTS come on at 1200 7N1. Every session
// has two connection attempts (R at 10 s: the error screen's retry or the test loop's Reset),
// and for each the report's attempt says what the screen showed at its end: found or
// "Controller Error !", on which port, with which version.
//
// Where a reply lands, from the probe's constants. A character takes 1042 us at 9600 8N1 (10
// bits, rounded up) and 7500 us at 1200 7N1 (9 bits). A poll takes one byte from the ring and
// the next one follows poll_interval_ms later (and a microsecond or so), so poll p (from 1)
// runs at (p - 1) x 20 ms after the command was written, and the poll that takes a reply's
// fifth byte completes it. A first byte that reaches the ring between polls p - 1 and p is
// taken by poll p, the last by poll p + 4: for the reply to complete at poll n, its first byte
// comes in the middle of the 20 ms before poll n - 4, at (n - 5.5) x 20 ms. It comes after
// the command's character, reply_delay and its own character; R follows Q on the wire, so
// R's reply comes a character later still. Hence reply_delay = (n - 5.5) x 20 ms - 3 x 1042 us
// for R's reply to complete at poll n, and (n - 5.5) x 20 ms - 2 x 1042 us for V's or C's; C
// is written as V's polls end, so the same delay puts C's reply at the same poll of C's own
// window. The ready byte is in the ring ready_delay and a 1200-baud character after DTR and
// RTS come on, when the 2 s wait starts.
TEST(ReportConnections, AttemptsAreWhatTheScreenShowedAtTheEdgesOfEveryWait) {
  constexpr int64_t char_9600_us = 1042;
  constexpr int64_t char_1200_us = 7500;
  constexpr int64_t poll_us = int64_t{controller::poll_interval_ms} * 1000;
  // The reply_delay that completes a reply at poll n, when its first byte comes before_us plus
  // reply_delay after the command is written.
  const auto completes_at = [](int n, int64_t before_us) {
    return Time{(2 * n - 11) * poll_us / 2 - before_us};
  };
  const int64_t r = 3 * char_9600_us;   // R: Q's character, R's, the reply's first
  const int64_t vc = 2 * char_9600_us;  // V or C: its character, the reply's first
  const Time ready_wait = Time{int64_t{controller::wait_for_ready_ms} * 1000 - char_1200_us};
  const Time ready_default = TouchController::Settings{}.ready_delay;
  const Time reply_default = TouchController::Settings{}.reply_delay;
  const int range_polls = controller::range_polls;  // 60
  const int reply_polls = controller::reply_polls;  // 50
  struct Row {
    const char* what;
    Time reply_delay;
    Time ready_delay;
    bool answers_version;
    bool found;           // on COM1: the reply to R came within the probe's polls
    const char* version;  // as shown: "Ver 0.0 " when V's reply did not come within its polls
    bool ready_seen;      // the 09h came within the wait
  };
  const Row rows[] = {
      // V's reply would complete some ten polls after its window ends: C's polls take it.
      {"R answered at the probe's next to last poll", completes_at(range_polls - 1, r),
       ready_default, true, true, "Ver 0.0 ", true},
      {"R answered at the probe's last poll", completes_at(range_polls, r), ready_default, true,
       true, "Ver 0.0 ", true},
      // Its first four bytes taken, the fifth is left in the ring: COM2 is probed, and nothing
      // is there.
      {"R answered a poll after the probe's last", completes_at(range_polls + 1, r), ready_default,
       true, false, nullptr, false},
      // R's reply comes a millisecond later, in the same 20 ms: it completes at the same poll of
      // the probe's 60.
      {"V and C answered at their next to last polls", completes_at(reply_polls - 1, vc),
       ready_default, true, true, "Ver 2.35", true},
      {"V and C answered at their last polls", completes_at(reply_polls, vc), ready_default, true,
       true, "Ver 2.35", true},
      // V's last byte is taken by C's first poll; C's reply comes in the test loop.
      {"V answered a poll after its last", completes_at(reply_polls + 1, vc), ready_default, true,
       true, "Ver 0.0 ", true},
      {"V silent, C answered at its last poll", completes_at(reply_polls, vc), ready_default, false,
       true, "Ver 0.0 ", true},
      // C's last byte is left in the ring for the test loop.
      {"V silent, C answered a poll after its last", completes_at(reply_polls + 1, vc),
       ready_default, false, true, "Ver 0.0 ", true},
      // R's first byte 903.126 ms after R, between polls 46 (900.045 ms) and 47: the reply
      // completes at poll 51 of 60. V's 902.084 ms after V, between the same polls: it would
      // complete at poll 51 of 50, and C's polls take its last byte.
      {"every command answered 900 ms late", 900ms, ready_default, true, true, "Ver 0.0 ", true},
      {"the ready byte 10 ms before the wait ends", reply_default, ready_wait - 10ms, true, true,
       "Ver 2.35", true},
      // The handshake gives up at the end of the wait and goes on: 1200 baud ends before the
      // 09h is sent.
      {"the ready byte 10 ms after the wait ends", reply_default, ready_wait + 10ms, true, true,
       "Ver 2.35", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test_support::WorkDir dir(test_support::tolerances_12_12);
    sim::VirtualPc vpc;
    vpc.attach<TouchController>(pc::com1, {.reply_delay = row.reply_delay,
                                           .ready_delay = row.ready_delay,
                                           .answers_version = row.answers_version});
    // Each attempt is over, and its last late reply in, some 5 s after it began: well before
    // the key that ends it.
    const std::vector<const sim::ScreenShot*> shots = {&vpc.screen_at(9900ms),
                                                       &vpc.screen_at(19900ms)};
    vpc.keyboard.type_at(10s, "R").type_at(20s, "\x1b");
    const report::Session s = read_session(vpc);
    EXPECT_EQ(s.attempts.size(), shots.size());
    for (size_t i = 0; i < std::min(shots.size(), s.attempts.size()); ++i) {
      SCOPED_TRACE("attempt " + std::to_string(i + 1));
      const sim::ScreenShot& shot = *shots[i];
      const ConnectionAttempt& a = s.attempts[i];
      const bool shown_found = shot.text(2, 9, 13) == "Controller OK";
      const bool shown_error = shot.text(2, 2, 18) == "Controller Error !";
      EXPECT_NE(shown_found, shown_error);
      EXPECT_EQ(shown_found, row.found);
      EXPECT_EQ(a.index, static_cast<int>(i) + 1);
      EXPECT_EQ(a.outcome, shown_found ? ConnectionAttempt::Outcome::found
                                       : ConnectionAttempt::Outcome::error_screen);
      if (!shown_found) continue;
      EXPECT_EQ(shot.text(2, 2, 5), a.port == 0 ? "COM 1" : "COM 2");
      std::string version = a.version_answered ? "Ver " + std::to_string(a.version_major) + "." +
                                                     std::to_string(a.version_minor)
                                               : "Ver 0.0";
      version.resize(8, ' ');
      EXPECT_EQ(shot.text(2, 36, 8), version);
      EXPECT_EQ(shot.text(2, 36, 8), row.version);
      EXPECT_EQ(a.ready_seen, row.ready_seen);
    }
  }
}

// A Linear session that passes, then a Reset with the controller gone: the error screen.
TEST(ReportConnections, AResetThatEndsOnTheErrorScreenFailsTheSession) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  vpc.keyboard.type_at(3s, "/");
  ctl.stroke_at(3500ms, line_of(12, 100, 300, 20, 0));
  // After a Reset the controller comes back, and a touch lands during the handshake.
  vpc.keyboard.type_at(5s, "R");
  ctl.stroke_at(5000ms + 2450ms, line_of(20, 300, 700, 10, 0));
  vpc.keyboard.type_at(9s, "/");
  ctl.stroke_at(9500ms, line_of(12, 100, 200, 0, 20));
  ctl.cut_off_at(11s);
  vpc.keyboard.type_at(11s, "R");
  vpc.keyboard.type_at(20s, "\x1b");
  const sim::ScreenShot& shot = vpc.screen_at(19s);
  const report::Session s = read_session(vpc);
  EXPECT_EQ(shot.text(2, 2, 18), "Controller Error !");
  ASSERT_EQ(s.attempts.size(), 3u);
  EXPECT_EQ(s.attempts[0].outcome, ConnectionAttempt::Outcome::found);
  EXPECT_TRUE(s.attempts[0].reset);
  EXPECT_EQ(s.attempts[1].outcome, ConnectionAttempt::Outcome::found);
  EXPECT_TRUE(s.attempts[1].reset);
  EXPECT_EQ(s.attempts[2].outcome, ConnectionAttempt::Outcome::error_screen);
  ASSERT_EQ(s.strokes.size(), 3u);
  EXPECT_EQ(s.strokes[0].connection, 1);
  EXPECT_EQ(s.strokes[1].connection, 2);  // drawn during the second handshake, in Line mode
  EXPECT_EQ(s.strokes[1].linear.verdict, Verdict::not_judged);
  EXPECT_EQ(s.strokes[2].connection, 2);
  EXPECT_EQ(s.strokes[2].linear.verdict, Verdict::pass);
  const report::Figures f = report::compute_figures(s);
  EXPECT_EQ(f.passing, 2);
  EXPECT_EQ(f.not_judged, 1);
  EXPECT_EQ(f.verdict, Verdict::fail);
  EXPECT_EQ(report::verdict_line(s, f).rfind("FAIL  connection attempt 3 found no controller", 0),
            0u)
      << report::verdict_line(s, f);
}

// A finger held on the panel through a Reset: the stroke the Reset cut, and the one the bench
// draws from what waited in its receive ring through the handshake, whose samples came at the
// pace of the handshake's line changes, not the controller's. Both are left out of the
// session's report rate, and it says so; their own figures stay.
TEST(ReportConnections, AFingerHeldThroughAResetIsLeftOutOfTheRate) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  vpc.keyboard.type_at(3s, "/");
  // 10 ms a report from 3.5 s to 9.5 s; Reset at 5 s, the test loop back at about 7.7 s.
  ctl.stroke_at(3500ms, line_of(600, 100, 300, 1, 0));
  vpc.keyboard.type_at(5s, "R");
  vpc.keyboard.type_at(9800ms, "/");
  ctl.stroke_at(10s, line_of(150, 100, 600, 4, 0));
  vpc.keyboard.type_at(13s, "\x1b");
  const report::Session s = read_session(vpc);
  ASSERT_EQ(s.attempts.size(), 2u);
  ASSERT_EQ(s.strokes.size(), 3u);
  EXPECT_TRUE(s.strokes[0].cut_by_reset);
  EXPECT_FALSE(s.strokes[0].from_backlog);
  EXPECT_TRUE(s.strokes[1].from_backlog);
  EXPECT_EQ(s.strokes[1].connection, 2);
  EXPECT_FALSE(s.strokes[2].cut_by_reset || s.strokes[2].from_backlog);
  const report::Figures f = report::compute_figures(s);
  EXPECT_EQ(f.strokes[0].rate_left_out, report::RateLeftOut::reset);
  EXPECT_EQ(f.strokes[1].rate_left_out, report::RateLeftOut::handshake);
  // Drawn from the ring, the second stroke's reports seem to come at another pace than the
  // controller's 100 Hz (here, through the simulation's handshake, bunched); the session's
  // rate is the third's.
  ASSERT_TRUE(f.strokes[1].window_rate_hz);
  EXPECT_GT(std::abs(*f.strokes[1].window_rate_hz - 100), 10);
  EXPECT_EQ(f.measures.rate_left_out, 2);
  EXPECT_EQ(f.measures.moving_rate_hz.value, 100.0);
  EXPECT_EQ(f.measures.moving_rate_hz.stroke, 3);
  const std::string table = report_test::printed(s, f);
  for (const char* expected : {
           "rate        the lowest over any 1 s of a stroke: 100.00 Hz moving (stroke 3), no hold "
           "of 10 s or more; 2 strokes left out (straddles a handshake or a Reset)\n",
           "(rate): left out of the session's rate: the stroke straddles a handshake or a Reset\n",
       }) {
    EXPECT_NE(table.find(expected), std::string::npos) << expected << "\n" << table;
  }
}

// Free drawing and Line strokes do not judge; a session of Linear strokes that passes passes
// beside them. One whose Linear strokes were all undecided has no verdict, nor one with none.
TEST(ReportConnections, OnlyLinearStrokesAreJudged) {
  struct Row {
    const char* what;
    std::vector<std::pair<const char*, Points>> strokes;  // the key before, the stroke
    Verdict verdict;
    int not_judged;
    const char* line;
  };
  const Points doodle = {{100, 100}, {100, 100}, {200, 150}, {150, 300},
                         {400, 120}, {380, 500}, {90, 90},   {600, 610}};
  const Points straight = line_of(10, 100, 400, 30, 0);
  const Points short_one = line_of(4, 100, 600, 30, 0);
  const Row rows[] = {
      {"free, Line and Linear",
       {{"F", doodle}, {"o-", doodle}, {"+", doodle}, {"/", straight}},
       Verdict::pass,
       3,
       "PASS  worst: stroke 4 (horizontal), deviation 0 <= V 12"},
      {"all undecided",
       {{"/", short_one}, {"", short_one}},
       Verdict::undecided,
       0,
       "NO VERDICT  no Linear stroke was long and straight enough to decide"},
      {"none in Linear mode",
       {{"", straight}, {"*", doodle}},
       Verdict::undecided,
       2,
       "NO VERDICT  no stroke was drawn in Linear mode"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test_support::WorkDir dir(test_support::tolerances_12_12);
    sim::VirtualPc vpc;
    auto& ctl = vpc.attach<TouchController>(pc::com1, {});
    Time at = 3s;
    for (const auto& [keys, points] : row.strokes) {
      vpc.keyboard.type_at(at, keys);
      ctl.stroke_at(at + 300ms, points);
      at += 1500ms;
    }
    vpc.keyboard.type_at(at, "\x1b");
    const report::Session s = read_session(vpc);
    ASSERT_EQ(s.strokes.size(), row.strokes.size());
    const report::Figures f = report::compute_figures(s);
    EXPECT_EQ(f.verdict, row.verdict);
    EXPECT_EQ(f.not_judged, row.not_judged);
    EXPECT_EQ(report::verdict_line(s, f), row.line);
  }
}

// The coverage asked for: a single stroke covers little of the panel.
TEST(ReportConnections, ACoverageBelowTheOneRequiredFails) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  vpc.keyboard.type_at(3s, "/");
  ctl.stroke_at(3500ms, line_of(10, 100, 400, 30, 0));
  vpc.keyboard.type_at(5s, "\x1b");
  const report::Session s = read_session(vpc);
  const report::Figures f = report::compute_figures(s, {.require_coverage = 0.5});
  EXPECT_EQ(f.verdict, Verdict::fail);
  EXPECT_EQ(
      report::verdict_line(s, f).rfind("FAIL  coverage 1.6 % is below the 50.0 % required", 0), 0u)
      << report::verdict_line(s, f);
  EXPECT_EQ(report::compute_figures(s, {.require_coverage = 0.01}).verdict, Verdict::pass);
  // One of a kind is said in the singular.
  const std::string table = report_test::printed(s, f, "c.txt");
  EXPECT_NE(table.find("\n1 stroke: 1 pass, 0 fail, 0 undecided; 0 holds\n"), std::string::npos)
      << table;
  EXPECT_NE(table.find(", 0 clear commands,"), std::string::npos) << table;
}

// The controller's clear command in the middle of a Linear stroke: the screen's drawing and
// indicator are erased, the touch goes on as one stroke, judged on all its samples.
TEST(ReportConnections, AClearCommandMidStrokeKeepsTheStrokeWhole) {
  struct Row {
    const char* what;
    int stray_at;  // the sample that strays by 20 (0: none)
    bool nonlinear_before, nonlinear_after;
    Verdict verdict;
  };
  const Row rows[] = {
      {"straight", 0, false, false, Verdict::pass},
      {"straying after the clear", 16, false, true, Verdict::fail},
      {"straying before the clear, erased by it", 6, true, false, Verdict::fail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test_support::WorkDir dir(test_support::tolerances_12_12);
    sim::VirtualPc vpc;
    auto& ctl = vpc.attach<TouchController>(pc::com1, {});
    vpc.keyboard.type_at(3s, "/");
    Points points = line_of(20, 100, 400, 20, 0);
    if (row.stray_at) points[row.stray_at].y += 20;
    ctl.stroke_at(3500ms, points);
    // Between the 10th and the 11th report.
    const sim::ScreenShot& before = vpc.screen_at(3500ms + 95ms);
    ctl.clear_at(3500ms + 95ms);
    const sim::ScreenShot& after = vpc.screen_at(3500ms + 250ms);
    vpc.keyboard.type_at(5s, "\x1b");
    const report::Session s = read_session(vpc);
    EXPECT_EQ(before.text(2, 25, 9) == "nonlinear", row.nonlinear_before);
    EXPECT_EQ(after.text(2, 25, 9) == "nonlinear", row.nonlinear_after);
    EXPECT_EQ(s.wire.clear_commands, 1u);
    ASSERT_EQ(s.strokes.size(), 1u);
    EXPECT_EQ(s.strokes[0].samples.size(), points.size() - 1);
    EXPECT_EQ(s.strokes[0].linear.verdict, row.verdict);
    EXPECT_EQ(report::compute_figures(s).verdict, row.verdict);
  }
}

// A stroke that roughly follows a line, with a chance of straying or running diagonally.
Points random_stroke(std::mt19937& rng) {
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<int> start(150, 850);
  const int kind = pick(rng) % 3;  // 0 horizontal, 1 vertical, 2 diagonal
  const int length = 8 + pick(rng) % 16;
  const int x0 = start(rng);
  const int y0 = start(rng);
  Points points;
  int along = 0;
  for (int i = 0; i < length; ++i) {
    const int wobble = pick(rng) < 70 ? 0 : pick(rng) % 33 - 16;
    if (pick(rng) >= 15) along += 4 + pick(rng) % 20;
    int x = x0 + (kind == 1 ? wobble : along);
    int y = y0 + (kind == 1 ? along : kind == 2 ? along / 2 + wobble : wobble);
    points.push_back({static_cast<uint16_t>(std::clamp(x, 0, 1023)),
                      static_cast<uint16_t>(std::clamp(y, 0, 1023))});
  }
  return points;
}

// Every mode, with mode keys between and during touches and now and then the controller's
// clear command mid-stroke: the report judges the strokes the screen judged, and fails those
// that showed "nonlinear" (a key during a touch erases the indicator, so the screen is looked
// at just before it too).
TEST(ReportConnections, JudgesExactlyWhatTheScreenJudgedInEveryMode) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  std::mt19937 rng(20261225);
  const char* const modes[] = {"-", "+", "*", "/"};
  struct Drawn {
    char before;
    char during;  // 0: none
    std::vector<const sim::ScreenShot*> shots;
  };
  std::vector<Drawn> drawn;
  Time at = 3s;
  for (int i = 0; i < 160; ++i) {
    const Points points = random_stroke(rng);
    Drawn d{modes[rng() % 4][0], 0, {}};
    vpc.keyboard.type_at(at, std::string(1, d.before));
    const Time down = at + 200ms;
    ctl.stroke_at(down, points);
    const Time mid = down + Time{10ms} * static_cast<int64_t>(points.size() / 2) + 5ms;
    if (rng() % 3 == 0) {
      d.during = modes[rng() % 4][0];
      d.shots.push_back(&vpc.screen_at(mid - 1ms));
      vpc.keyboard.type_at(mid, std::string(1, d.during));
    } else if (rng() % 8 == 0) {
      d.shots.push_back(&vpc.screen_at(mid - 1ms));
      ctl.clear_at(mid);
    }
    const Time end = down + Time{10ms} * static_cast<int64_t>(points.size()) + 20ms;
    d.shots.push_back(&vpc.screen_at(end));
    drawn.push_back(d);
    at = end + 100ms;
  }
  vpc.keyboard.type_at(at, "\x1b");
  const report::Session s = read_session(vpc);
  ASSERT_EQ(s.strokes.size(), drawn.size());
  std::string screen;
  std::string reported;
  int changed = 0;
  for (size_t i = 0; i < drawn.size(); ++i) {
    const Drawn& d = drawn[i];
    const report::Stroke& st = s.strokes[i];
    const bool nonlinear = std::any_of(d.shots.begin(), d.shots.end(), [](const auto* shot) {
      return shot->text(2, 25, 9) == "nonlinear";
    });
    screen += nonlinear ? 'F' : '.';
    reported += st.linear.verdict == Verdict::fail ? 'F' : '.';
    const bool linear_drawn = d.before == '/' || d.during == '/';
    EXPECT_EQ(st.judged, linear_drawn) << "stroke " << i + 1;
    EXPECT_EQ(st.mode_changed, d.during != 0 && d.during != d.before) << "stroke " << i + 1;
    changed += st.mode_changed;
  }
  EXPECT_EQ(reported, screen);
  EXPECT_GT(changed, 20);
  EXPECT_GT(std::count(screen.begin(), screen.end(), 'F'), 10);
}

}  // namespace
