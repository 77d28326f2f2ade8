// One table of touch sequences run against every program that counts touches by the
// controller's touch rule: the bench (what it prints for each sample it draws), touchreport's
// strokes read from the bench's capture, the serial touch source, touchcal's hold on the
// source's events, and touchattach's input events. Each row says once what the rule makes of
// its sequence; what each program shows of that is derived from it, so that no program can
// count a touch the others do not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "controller/link.h"
#include "controller/probe.h"
#include "controller/serial_port.h"
#include "controller/serial_touch_source.h"
#include "devices/touch_controller.h"
#include "report/figures/read_session.h"
#include "sim/virtual_pc.h"
#include "tests/report/recorded.h"
#include "tests/support/work_dir.h"
#include "tests/touchattach/attach_run.h"
#include "touchcal/hold.h"

namespace {

using devices::TouchController;
using sim::Time;
using namespace std::chrono_literals;

// What the rule makes of a sequence, one touch after another, each step a word:
//   D x,y  the touch-down (the touch's second sample report: its first is passed over)
//   M x,y  a later sample of the touch
//   U      the touch ended by its release report
//   X      the touch ended without one: the line was lost, or the bench was Reset
//   u      a release that ends a touch whose touch-down never came (one sample alone)
using Trace = std::vector<std::string>;

struct Row {
  const char* name;
  // The controller's side, on the virtual PC's clock; every program has found the controller
  // by 3 s.
  std::function<void(TouchController&)> script;
  // The line goes at this time and is back 300 ms later, and every program finds the
  // controller again with a new handshake (the bench after its R key at 500 ms); 0: never.
  Time line_lost_at{0};
  Trace expected;
};

std::vector<TouchController::Point> points(std::initializer_list<std::pair<int, int>> list) {
  std::vector<TouchController::Point> out;
  for (auto [x, y] : list) out.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(y)});
  return out;
}

TouchController& samples(TouchController& c, Time at,
                         std::initializer_list<std::pair<int, int>> p) {
  Time t = at;
  for (auto [x, y] : p) {
    c.touch_at(t, 0x02, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
    t += 10ms;
  }
  return c;
}

const Row rows[] = {
    {"a stroke: its first sample passed over, then down, moves and its release",
     [](TouchController& c) {
       c.stroke_at(3s, points({{100, 100}, {200, 110}, {300, 120}}));
     },
     Time{0},
     {"D 200,110", "M 300,120", "U"}},
    {"a sample alone and its release: no touch-down",
     [](TouchController& c) {
       c.stroke_at(3s, points({{100, 100}}));
     },
     Time{0},
     {"u"}},
    {"two strokes: the first sample of each passed over",
     [](TouchController& c) {
       c.stroke_at(3s, points({{100, 100}, {200, 110}}));
       c.stroke_at(3500ms, points({{400, 400}, {500, 510}, {600, 520}}));
     },
     Time{0},
     {"D 200,110", "U", "D 500,510", "M 600,520", "U"}},
    {"the controller's clear command in the middle of a touch does not end it",
     [](TouchController& c) {
       samples(c, 3s, {{100, 100}, {200, 110}, {300, 120}});
       c.clear_at(3035ms);
       samples(c, 3050ms, {{400, 130}});
       c.touch_at(3060ms, 0x00, 400, 130);
     },
     Time{0},
     {"D 200,110", "M 300,120", "M 400,130", "U"}},
    {"a report that is neither a sample nor a release is no step of the touch",
     [](TouchController& c) {
       samples(c, 3s, {{100, 100}});
       c.touch_at(3010ms, 0x01, 150, 150);
       samples(c, 3020ms, {{200, 110}, {300, 120}});
       c.touch_at(3040ms, 0x00, 300, 120);
     },
     Time{0},
     {"D 200,110", "M 300,120", "U"}},
    {"a touch held still for twelve samples",
     [](TouchController& c) {
       c.stroke_at(3s, std::vector<TouchController::Point>(12, {512, 384}));
     },
     Time{0},
     {"D 512,384", "M 512,384", "M 512,384", "M 512,384", "M 512,384", "M 512,384", "M 512,384",
      "M 512,384", "M 512,384", "M 512,384", "M 512,384", "U"}},
    {"a touch cut by the lost line, and after a new handshake a new touch",
     [](TouchController& c) {
       samples(c, 3s, {{100, 100}, {200, 110}, {300, 120}});
       c.stroke_at(10s, points({{700, 700}, {710, 720}, {720, 740}}));
     },
     3100ms,
     {"D 200,110", "M 300,120", "X", "D 710,720", "M 720,740", "U"}},
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

std::string position(int x, int y) {
  return std::to_string(x) + "," + std::to_string(y);
}

// --- what each program shows of the rule's trace ------------------------------------------------

// The bench draws and prints "X=%4d Y=%4d" for the touch-down and every later sample.
std::vector<std::string> bench_prints(const Trace& trace) {
  std::vector<std::string> out;
  for (const std::string& step : trace)
    if (step[0] == 'D' || step[0] == 'M') out.push_back(step.substr(2));
  return out;
}

// A stroke of touchreport: its samples, and whether its release ended it.
Trace report_strokes(const Trace& trace) {
  Trace out;
  for (const std::string& step : trace)
    if (step != "u") out.push_back(step);
  return out;
}

// touchattach releases a touch whatever ends it, and sends a position only when it changed.
Trace attach_frames(const Trace& trace) {
  Trace out;
  std::string last;
  for (const std::string& step : trace) {
    if (step == "u") continue;
    if (step == "X" || step == "U") {
      out.push_back("U");
    } else if (step[0] == 'D') {
      out.push_back(step);
      last = step.substr(2);
    } else if (step.substr(2) != last) {
      out.push_back(step);
      last = step.substr(2);
    }
  }
  return out;
}

// touchcal takes a touch held still for hold_samples samples or more when it lifts (its point
// the median), refuses one that moves at once (in these rows a touch either stays on one spot
// or moves by far more than touchcal forgives) and one lifted sooner when it lifts, and takes
// nothing of a touch the line took away.
Trace hold_outcomes(const Trace& trace) {
  Trace out;
  int count = 0;
  bool moved = false;
  std::string at;
  for (const std::string& step : trace) {
    if (step[0] == 'D' || step[0] == 'M') {
      if (count > 0 && step.substr(2) != at && !moved) {
        out.push_back("moved");
        moved = true;
      }
      ++count;
      at = step.substr(2);
    } else {
      if ((step == "U" || step == "u") && !moved)
        out.push_back(count >= touchcal::hold_samples ? "taken " + at : "too short");
      count = 0;
      moved = false;
    }
  }
  return out;
}

// --- the programs
// ---------------------------------------------------------------------------------

constexpr Time run_until = 12s;

void lose_line(sim::VirtualPc& vpc, Time at) {
  if (at == Time{0}) return;
  vpc.call_at(at, [&vpc] { vpc.line(pc::com1).unplug(); });
  vpc.call_at(at + 300ms, [&vpc] { vpc.line(pc::com1).plug_back(); });
}

struct BenchResult {
  std::vector<std::string> prints;
  Trace strokes;
};

// touchtest in Line mode, recorded; its capture read back by touchreport.
BenchResult run_bench(const Row& row) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  row.script(ctl);
  lose_line(vpc, row.line_lost_at);
  if (row.line_lost_at != Time{0}) vpc.keyboard.type_at(row.line_lost_at + 500ms, "r");
  vpc.keyboard.type_at(run_until, "\x1b");
  const std::string capture = report_test::run_recorded(vpc);

  BenchResult out;
  const std::string& console = vpc.console_output();
  for (size_t at = console.find("X="); at != std::string::npos; at = console.find("X=", at + 1)) {
    int x = 0, y = 0;
    if (std::sscanf(console.c_str() + at, "X=%d Y=%d", &x, &y) == 2)
      out.prints.push_back(position(x, y));
  }
  const report::ReadResult read = report::read_capture_text(capture);
  EXPECT_TRUE(read.session) << read.error;
  if (!read.session) return out;
  for (const report::Stroke& s : read.session->strokes) {
    for (size_t i = 0; i < s.samples.size(); ++i)
      out.strokes.push_back((i == 0 ? "D " : "M ") + position(s.samples[i].x, s.samples[i].y));
    out.strokes.push_back(s.released ? "U" : "X");
  }
  return out;
}

// The serial touch source on a link of its own, found again after a loss as touchattach and
// touchcal find it; its events, and touchcal's hold fed with them.
struct SourceResult {
  Trace events;
  Trace holds;
};

SourceResult run_source(const Row& row) {
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  row.script(ctl);
  lose_line(vpc, row.line_lost_at);
  auto link = std::make_unique<controller::Link>(vpc.platform());
  controller::SerialTouchSource touches(*link);
  const auto connect = [&] {
    controller::forget_received(*link);
    const controller::Probe probe = controller::probe_port(*link, pc::com1);
    if (probe.found) touches.identified(controller::handshake(*link, probe));
    return probe.found;
  };
  EXPECT_TRUE(connect());

  SourceResult out;
  touchcal::Hold hold;
  bool down = false;
  while (vpc.now() < run_until) {
    controller::TouchEvent e;
    if (!touches.next(e)) {
      if (!touches.waiting()) vpc.platform().console.idle(10);
      continue;
    }
    panel::Point point;
    switch (touchcal::feed_hold(hold, e, 0.01 * 1024, point)) {
      case touchcal::HoldOutcome::taken:
        out.holds.push_back("taken " +
                            position(static_cast<int>(point.x), static_cast<int>(point.y)));
        break;
      case touchcal::HoldOutcome::too_short:
        out.holds.push_back("too short");
        break;
      case touchcal::HoldOutcome::moved:
        out.holds.push_back("moved");
        break;
      default:
        break;
    }
    switch (e.kind) {
      case controller::TouchKind::down:
        out.events.push_back("D " + position(e.x, e.y));
        down = true;
        break;
      case controller::TouchKind::move:
        out.events.push_back("M " + position(e.x, e.y));
        break;
      case controller::TouchKind::up:
        out.events.push_back(down ? "U" : "u");
        down = false;
        break;
      case controller::TouchKind::lost:
        if (down) out.events.push_back("X");
        down = false;
        controller::port_close(*link);
        while (vpc.now() < run_until && !connect()) vpc.platform().console.idle(500);
        break;
      case controller::TouchKind::relative:
      case controller::TouchKind::back:
        break;
    }
  }
  if (link->port.hooked) controller::port_close(*link);
  return out;
}

// touchattach's recording of the touch screen, frame by frame, as steps.
Trace run_attach(const Row& row) {
  attach_test::AttachRun run;
  row.script(run.ctl);
  lose_line(run.vpc, row.line_lost_at);
  EXPECT_EQ(run.run(run_until), 0);
  Trace out;
  int x = 0, y = 0;
  for (const attach_test::Frame& f : run.touch_frames()) {
    std::istringstream in(f.events);
    std::string name;
    int value = 0;
    bool touched = false, released = false;
    while (in >> name >> value) {
      if (name == "MT_X") x = value;
      if (name == "MT_Y") y = value;
      if (name == "BTN_TOUCH") (value ? touched : released) = true;
      if (in.peek() == ',') in.get();
    }
    out.push_back(released ? "U" : (touched ? "D " : "M ") + position(x, y));
  }
  return out;
}

class TouchRule : public testing::TestWithParam<Row> {};

TEST_P(TouchRule, EveryProgramCountsTheTouchesAlike) {
  const Row& row = GetParam();
  const BenchResult bench = run_bench(row);
  EXPECT_EQ(bench.prints, bench_prints(row.expected)) << "the bench's screen";
  EXPECT_EQ(bench.strokes, report_strokes(row.expected)) << "touchreport";
  const SourceResult source = run_source(row);
  EXPECT_EQ(source.events, row.expected) << "the serial touch source";
  EXPECT_EQ(source.holds, hold_outcomes(row.expected)) << "touchcal's hold";
  EXPECT_EQ(run_attach(row), attach_frames(row.expected)) << "touchattach";
}

INSTANTIATE_TEST_SUITE_P(Sequences, TouchRule, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != 0; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
