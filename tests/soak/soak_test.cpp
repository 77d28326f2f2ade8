// Hours of mixed traffic on a whole touchtest run in the simulation: touch strokes in every
// test mode, relative moves, clear commands, garbage, reports with a byte lost, Resets,
// tolerance entries and free drawing, drawn from a fixed seed, then Esc.
//
// The run must end by itself with status 0, drop no byte from a ring that had room, keep its
// own heap use flat from the first hour to the last, still show the status line, and have
// reconnected after every Reset. TB_SOAK_HOURS sets the virtual duration (default 10).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "devices/touch_controller.h"
#include "sim/virtual_pc.h"
#include "tests/support/program_heap.h"
#include "tests/support/work_dir.h"
#include "touchtest/connection.h"
#include "touchtest/touchtest.h"

namespace {

using devices::TouchController;
using sim::Time;
using namespace std::chrono_literals;

int soak_hours() {
  const char* hours = std::getenv("TB_SOAK_HOURS");
  return hours != nullptr && std::atoi(hours) > 0 ? std::atoi(hours) : 10;
}

// A small deterministic generator (xorshift32): the same seed gives the same session anywhere.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  bool chance(int percent) { return below(100) < percent; }

 private:
  uint32_t state_;
};

Time ms(int n) {
  return Time{int64_t{n} * 1000};
}

// The session, one episode at a time: each episode is scheduled when the one before it ends,
// so the virtual PC holds only a few seconds of cues at any time.
class Session {
 public:
  Session(sim::VirtualPc& vpc, TouchController& ctl, Time end, uint32_t seed)
      : vpc_(vpc), ctl_(ctl), end_(end), random_(seed) {}

  // The first episode once the controller is connected.
  void start(Time at) {
    vpc_.call_at(at, [this, at] { next(at); });
  }
  int resets() const { return resets_; }
  int episodes() const { return episodes_; }

 private:
  void next(Time at) {
    if (at >= end_) return;
    ++episodes_;
    const Time done = episode(at);
    const Time after = done + ms(random_.between(50, 4000));
    vpc_.call_at(after, [this, after] { next(after); });
  }

  void keys(Time at, std::string bytes) { vpc_.keyboard.type_at(at, bytes); }

  // A stroke of sample reports: a horizontal or vertical line with a little jitter, or a
  // wander; now and then a point repeats.
  std::vector<TouchController::Point> stroke_points() {
    const int n = random_.between(1, 60);
    int x = random_.between(0, 1023);
    int y = random_.between(0, 1023);
    const int shape = random_.below(3);
    std::vector<TouchController::Point> points;
    for (int i = 0; i < n; ++i) {
      const int step = random_.chance(15) ? 0 : random_.between(1, 12);
      const int jitter = random_.chance(20) ? random_.between(-15, 15) : 0;
      if (shape == 0) x += step, y += jitter;
      if (shape == 1) y += step, x += jitter;
      if (shape == 2) x += random_.between(-9, 9), y += random_.between(-9, 9);
      x = std::clamp(x, 0, 1023);
      y = std::clamp(y, 0, 1023);
      points.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(y)});
    }
    return points;
  }

  Time stroke(Time at) {
    const auto points = stroke_points();
    ctl_.stroke_at(at, points);
    return at + ms(10 * static_cast<int>(points.size() + 1));
  }

  Time relative_moves(Time at) {
    const int n = random_.between(1, 30);
    for (int i = 0; i < n; ++i) {
      ctl_.relative_at(at + ms(5 * i), random_.between(-40, 40), random_.between(-40, 40));
    }
    return at + ms(5 * n);
  }

  // The episode that starts at `at`; returns when its last cue has gone out.
  Time episode(Time at) {
    switch (random_.below(12)) {
      case 0:
      case 1:
      case 2: {  // a mode key, then a stroke
        keys(at, std::string(1, "+-*/"[random_.below(4)]));
        return stroke(at + ms(100));
      }
      case 3:
        return relative_moves(at);
      case 4: {  // the clear command, or the Clear key
        if (random_.chance(50)) {
          ctl_.clear_at(at);
        } else {
          keys(at, random_.chance(50) ? "c" : "C");
        }
        return stroke(at + ms(100));
      }
      case 5: {  // garbage: any bytes, some of which start messages that never finish
        std::vector<uint8_t> bytes(random_.between(1, 40));
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random_.below(256));
        ctl_.bytes_at(at, bytes);
        return stroke(at + ms(100));
      }
      case 6: {  // a stroke in which one report has lost a byte
        const auto points = stroke_points();
        const size_t damaged = random_.below(static_cast<int>(points.size()));
        const size_t lost = random_.below(5);
        Time t = at;
        for (size_t i = 0; i < points.size(); ++i, t += ms(10)) {
          auto bytes = TouchController::absolute_report(0x02, points[i].x, points[i].y);
          if (i == damaged) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(lost));
          ctl_.bytes_at(t, bytes);
        }
        ctl_.touch_at(t, 0x00, points.back().x, points.back().y);
        return t + ms(10);
      }
      case 7: {  // Reset, with the panel untouched while the controller is found again
        ++resets_;
        keys(at + ms(300), random_.chance(50) ? "r" : "R");
        return at + ms(3000);
      }
      case 8: {  // a tolerance entry: digits and some junk, ended by Enter or a fourth digit
        keys(at, random_.chance(50) ? "h" : "V");
        Time t = at;
        int digits = 0;
        for (int n = random_.between(0, 7); n > 0 && digits < 4; --n) {
          t += ms(150);
          if (random_.chance(20)) {
            // Esc too: during the entry it is wiped like any other junk.
            keys(t, random_.chance(50) ? std::string("x-\b\x1b") : std::string("\0\x3b", 2));
          } else {
            keys(t, std::string(1, static_cast<char>('0' + random_.below(10))));
            ++digits;
          }
        }
        if (digits < 4) keys(t += ms(150), "\r");
        return stroke(t + ms(150));
      }
      case 9: {  // free drawing: strokes and relative moves, perhaps a clear, then O
        keys(at, random_.chance(50) ? "f" : "F");
        Time t = stroke(at + ms(200));
        t = relative_moves(t + ms(50));
        if (random_.chance(30)) keys(t + ms(50), "c");
        if (random_.chance(30)) ctl_.clear_at(t + ms(60));
        t = stroke(t + ms(100));
        keys(t + ms(100), random_.chance(50) ? "o" : "O");
        return t + ms(200);
      }
      case 10: {  // keys that are no command: ignored
        keys(at, random_.chance(50) ? std::string("x\t ") : std::string("\0\x48", 2));
        return stroke(at + ms(50));
      }
      default:  // a tap: one sample report and the release
        ctl_.touch_at(at, 0x02, random_.between(0, 1023), random_.between(0, 1023));
        ctl_.touch_at(at + ms(10), 0x00, 0, 0);
        return at + ms(20);
    }
  }

  sim::VirtualPc& vpc_;
  TouchController& ctl_;
  Time end_;
  Random random_;
  int resets_ = 0;
  int episodes_ = 0;
};

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class Soak : public ::testing::Test {
 protected:
  test_support::WorkDir dir_{test_support::tolerances_12_12};
};

TEST_F(Soak, HoursOfMixedTrafficEndCleanly) {
  const int hours = soak_hours();
  const Time end = Time{std::chrono::hours(hours)};
  sim::VirtualPc vpc;
  vpc.set_time_limit(end + 1h);
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  Session session(vpc, ctl, end, 20240601);
  session.start(5s);

  // The program's heap at every virtual hour.
  std::vector<probe::HeapCount> heap;
  for (int h = 1; h <= hours; ++h) {
    vpc.call_at(Time{std::chrono::hours(h)}, [&heap] { heap.push_back(probe::program_heap()); });
  }
  const auto& last = vpc.screen_at(end + 10s);
  vpc.keyboard.type_at(end + 11s, "\x1b");

  probe::ProbedPc probed(vpc.platform());
  auto t = std::make_unique<touchtest::Touchtest>(probed.platform());
  const int status = probe::run_program([&] { return touchtest::touchtest_main(*t); });

  EXPECT_EQ(status, 0);
  EXPECT_FALSE(vpc.hit_time_limit());
  EXPECT_EQ(t->port.dropped, 0u);
  ASSERT_EQ(heap.size(), static_cast<size_t>(hours));
  EXPECT_EQ(heap.back().live_bytes, heap.front().live_bytes);
  EXPECT_EQ(heap.back().allocations, heap.front().allocations);
  EXPECT_EQ(last.text(2, 2, 5), "COM 1");
  EXPECT_EQ(last.text(2, 9, 13), "Controller OK");
  // The probe and the handshake once at start-up and once after every Reset.
  EXPECT_EQ(ctl.commands_received(), repeated("IQRQVCSA", 1 + session.resets()));
  std::printf(
      "%d virtual hours: %d episodes, %d Resets; program heap %lld bytes in %llu "
      "allocations\n",
      hours, session.episodes(), session.resets(), static_cast<long long>(heap.back().live_bytes),
      static_cast<unsigned long long>(heap.back().allocations));
}

}  // namespace
