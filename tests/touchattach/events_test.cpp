// The decoded stream to input events, in the simulation: each case scripts the controller on
// COM1 and compares what touchattach's --record wrote, frame by frame.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "tests/touchattach/attach_run.h"

namespace {

using namespace attach_test;

const std::string down0_200_100 = "MT_TRACKING_ID 0, MT_X 200, MT_Y 100, BTN_TOUCH 1, X 200, Y 100";
const std::string up = "MT_TRACKING_ID -1, BTN_TOUCH 0";

struct Case {
  const char* name;
  const char* calibration;  // the calibration file's text; nullptr: none
  std::function<void(TouchController&)> script;
  std::vector<std::string> touch;    // the touch screen's frames
  std::vector<std::string> pointer;  // the pointer's frames
  sim::Time line_lost_at{0};         // the device goes from the line then (0: never)
  sim::Time quit_at{5s};             // the program is asked to end then
};

std::vector<TouchController::Point> line_of(int n, uint16_t x0, uint16_t step) {
  std::vector<TouchController::Point> points;
  for (int i = 0; i < n; ++i) points.push_back({static_cast<uint16_t>(x0 + i * step), 100});
  return points;
}

const Case cases[] = {
    {"a stroke: down at its second sample, moves, release",
     nullptr,
     [](TouchController& c) {
       c.stroke_at(3s, {{100, 100}, {200, 100}, {300, 150}, {300, 150}, {310, 150}});
     },
     {down0_200_100, "MT_X 300, MT_Y 150, X 300, Y 150", "MT_X 310, X 310", up},
     {}},
    {"a touch of one sample sends nothing",
     nullptr,
     [](TouchController& c) {
       c.stroke_at(3s, {{100, 100}});
     },
     {},
     {}},
    {"two touches: a new tracking id, and the first sample of each passed over",
     nullptr,
     [](TouchController& c) {
       c.stroke_at(3s, {{100, 100}, {200, 100}});
       c.stroke_at(3500ms, {{400, 400}, {500, 500}});
     },
     {down0_200_100, up, "MT_TRACKING_ID 1, MT_X 500, MT_Y 500, BTN_TOUCH 1, X 500, Y 500", up},
     {}},
    {"a stroke whose cable is pulled is released",
     nullptr,
     [](TouchController& c) {
       c.touch_at(3s, 0x02, 100, 100).touch_at(3010ms, 0x02, 200, 100);
       c.touch_at(3020ms, 0x02, 250, 100).cut_off_at(3026ms);
     },
     {down0_200_100, "MT_X 250, X 250", up},
     {}},
    {"a stroke cut by a lost line is released when the loss is seen",
     nullptr,
     [](TouchController& c) { c.stroke_at(3s, line_of(500, 100, 1)); },
     {"MT_TRACKING_ID 0, MT_X 101, MT_Y 100, BTN_TOUCH 1, X 101, Y 100", "MT_X 102, X 102",
      "MT_X 103, X 103", up},
     {},
     3038ms},
    {"a touch gone silent is released, and what follows is a new touch",
     nullptr,
     [](TouchController& c) {
       c.touch_at(3s, 0x02, 100, 100).touch_at(3010ms, 0x02, 200, 100);
       c.stroke_at(3500ms, {{300, 100}, {400, 100}, {410, 100}});
     },
     {down0_200_100, up, "MT_TRACKING_ID 1, MT_X 400, BTN_TOUCH 1, X 400", "MT_X 410, X 410", up},
     {}},
    {"the program stopped mid-touch releases it",
     nullptr,
     [](TouchController& c) { c.stroke_at(3s, line_of(500, 100, 1)); },
     {"MT_TRACKING_ID 0, MT_X 101, MT_Y 100, BTN_TOUCH 1, X 101, Y 100", "MT_X 102, X 102",
      "MT_X 103, X 103", up},
     {},
     sim::Time(0),
     3040ms},
    {"positions beyond the range are held to its last unit",
     nullptr,
     [](TouchController& c) {
       c.stroke_at(3s, {{4095, 4095}, {4095, 4095}, {1024, 0}});
     },
     {"MT_TRACKING_ID 0, MT_X 1023, MT_Y 1023, BTN_TOUCH 1, X 1023, Y 1023", "MT_Y 0, Y 0", up},
     {}},
    {"a calibration that reaches past the left and top edges is held to 0",
     "1 0 -0.5 0 1 -0.5\n",
     [](TouchController& c) {
       c.stroke_at(3s, {{0, 0}, {100, 100}, {1000, 1000}});
     },
     {"MT_TRACKING_ID 0, BTN_TOUCH 1", "MT_X 488, MT_Y 488, X 488, Y 488", up},
     {}},
    {"a calibration that reaches past the right and bottom edges is held to the last unit",
     "1 0 0.5 0 1 0.5\n",
     [](TouchController& c) {
       c.stroke_at(3s, {{0, 0}, {600, 600}, {100, 100}});
     },
     {"MT_TRACKING_ID 0, MT_X 1023, MT_Y 1023, BTN_TOUCH 1, X 1023, Y 1023",
      "MT_X 612, MT_Y 612, X 612, Y 612", up},
     {}},
    {"a calibration maps each position: scaled and moved",
     "0.5 0 0.25 0 0.5 0.25\n",
     [](TouchController& c) {
       c.stroke_at(3s, {{0, 0}, {0, 0}, {512, 512}, {1000, 200}});
     },
     {"MT_TRACKING_ID 0, MT_X 256, MT_Y 256, BTN_TOUCH 1, X 256, Y 256",
      "MT_X 512, MT_Y 512, X 512, Y 512", "MT_X 756, MT_Y 356, X 756, Y 356", up},
     {}},
    {"a calibration maps each position: the axes swapped",
     "0 1 0 1 0 0\n",
     [](TouchController& c) {
       c.stroke_at(3s, {{0, 0}, {100, 700}});
     },
     {"MT_TRACKING_ID 0, MT_X 700, MT_Y 100, BTN_TOUCH 1, X 700, Y 100", up},
     {}},
    {"relative reports move the pointer device",
     nullptr,
     [](TouchController& c) {
       c.relative_at(3s, 5, -3).relative_at(3100ms, -1, 0).relative_at(3200ms, 0, 127);
     },
     {},
     {"REL_X 5, REL_Y -3", "REL_X -1", "REL_Y 127"}},
    {"garbage, clear commands and controller replies send nothing",
     nullptr,
     [](TouchController& c) {
       c.noise(3s, 3500ms, 7ms).clear_at(3200ms).clear_at(3300ms);
       c.bytes_at(3400ms, TouchController::absolute_report(0xCF, 512, 512));
     },
     {},
     {}},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Events : public testing::TestWithParam<Case> {};

TEST_P(Events, RecordedFramesAreThoseOfTheReports) {
  const Case& c = GetParam();
  AttachRun run;
  if (c.calibration != nullptr) {
    const std::string path = (run.dir.path() / "calibration").string();
    std::ofstream(path) << c.calibration;
    run.options.calibration_path = path;
  }
  c.script(run.ctl);
  if (c.line_lost_at > sim::Time(0))
    run.vpc.call_at(c.line_lost_at, [&run] { run.vpc.line(pc::com1).unplug(); });
  ASSERT_EQ(run.run(c.quit_at), 0);
  EXPECT_EQ(events_of(run.touch_frames()), c.touch);
  EXPECT_EQ(events_of(run.pointer_frames()), c.pointer);
  // The kernel's device was sent the same frames as the recording.
  ASSERT_FALSE(run.inputs.devices().empty());
  std::vector<std::string> sent;
  for (const auto& frame : run.inputs.devices()[0].frames) {
    std::string events;
    for (const pc::InputEvent& e : frame.events) {
      if (e.type == 0) continue;
      if (!events.empty()) events += ", ";
      events += code_name(e.type, e.code) + " " + std::to_string(e.value);
    }
    sent.push_back(events);
  }
  EXPECT_EQ(sent, c.touch);
  // A lost line releases the touch as soon as the program sees it (it looks at least every
  // 100 ms after the last sample), not after --release-after of silence (200 ms).
  const auto frames = run.touch_frames();
  if (c.line_lost_at > sim::Time(0) && frames.size() >= 2) {
    const int64_t silence_us = frames.back().time_us - frames[frames.size() - 2].time_us;
    EXPECT_LT(silence_us, 150000);
  }
}

INSTANTIATE_TEST_SUITE_P(Touchattach, Events, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != 0; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// A lost line keeps the device and says so once, however often the controller is looked for
// in vain; when it is back it is found with a new handshake, and its next touch is a new touch
// on the same device.
TEST(LostLine, TheControllerComesBackWithANewHandshake) {
  AttachRun run;
  run.ctl.stroke_at(3s, line_of(10, 100, 1));
  run.vpc.call_at(3038ms, [&run] { run.vpc.line(pc::com1).unplug(); });
  run.vpc.call_at(15s, [&run] { run.vpc.line(pc::com1).plug_back(); });
  run.ctl.stroke_at(22s, {{400, 400}, {500, 500}});
  ASSERT_EQ(run.run(23s), 0);
  EXPECT_EQ(events_of(run.touch_frames()),
            (std::vector<std::string>{
                "MT_TRACKING_ID 0, MT_X 101, MT_Y 100, BTN_TOUCH 1, X 101, Y 100",
                "MT_X 102, X 102", "MT_X 103, X 103", up,
                "MT_TRACKING_ID 1, MT_X 500, MT_Y 500, BTN_TOUCH 1, X 500, Y 500", up}));
  EXPECT_EQ(run.inputs.devices().size(), 1u);
  EXPECT_EQ(run.ctl.commands_received(),
            "IQRQVCSA"
            "IQRQVCSA");
  const auto& said = run.vpc.reports();
  ASSERT_EQ(said.size(), 5u);  // found, created, recording, lost, back
  EXPECT_EQ(said[said.size() - 2],
            "controller lost on COM1: the input device stays, and the controller is looked for "
            "again every 2 s");
  EXPECT_EQ(said.back(), "controller back on COM1: version 2.35");
}

// The release of a silent touch comes once --release-after has passed since its last sample;
// not before.
TEST(ReleaseAfter, SilenceLongerThanTheTimeReleases) {
  for (const uint32_t release_after_ms : {200u, 50u, 1000u}) {
    AttachRun run;
    run.options.release_after_ms = release_after_ms;
    run.ctl.touch_at(3s, 0x02, 100, 100).touch_at(3010ms, 0x02, 200, 100);
    ASSERT_EQ(run.run(6s), 0);
    const auto frames = run.touch_frames();
    ASSERT_EQ(events_of(frames), (std::vector<std::string>{down0_200_100, up}));
    const int64_t silence_us = frames[1].time_us - frames[0].time_us;
    EXPECT_GT(silence_us, int64_t{release_after_ms} * 1000) << release_after_ms;
    EXPECT_LT(silence_us, int64_t{release_after_ms} * 1000 + 5000) << release_after_ms;
  }
}

// A sample that keeps coming, however slowly within the time, holds the touch down.
TEST(ReleaseAfter, ReportsWithinTheTimeKeepTheTouch) {
  AttachRun run;
  for (int i = 0; i < 10; ++i)
    run.ctl.touch_at(3s + i * 150ms, 0x02, static_cast<uint16_t>(100 + i), 100);
  run.ctl.touch_at(3s + 10 * 150ms, 0x00, 110, 100);
  ASSERT_EQ(run.run(6s), 0);
  const auto events = events_of(run.touch_frames());
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(events.front(), "MT_TRACKING_ID 0, MT_X 101, MT_Y 100, BTN_TOUCH 1, X 101, Y 100");
  EXPECT_EQ(events.back(), up);
}

// SIGHUP reads the calibration file again: the next touch is mapped by the new matrix, on the
// same device. A file that no longer holds a matrix leaves the one in force.
TEST(Calibration, ReloadedOnRequestWithoutANewDevice) {
  AttachRun run;
  const std::string path = (run.dir.path() / "calibration").string();
  std::ofstream(path) << "1 0 0 0 1 0\n";
  run.options.calibration_path = path;
  bool asked = false;
  run.vpc.call_at(3500ms, [&] {
    std::ofstream(path) << "0.5 0 0 0 0.5 0\n";
    asked = true;
  });
  run.vpc.call_at(4500ms, [&] {
    std::ofstream(path) << "a matrix, once\n";
    asked = true;
  });
  run.hooks.reload_requested = [&] { return std::exchange(asked, false); };
  run.ctl.stroke_at(3s, {{100, 100}, {200, 100}});
  run.ctl.stroke_at(4s, {{100, 100}, {200, 100}});
  run.ctl.stroke_at(5s, {{100, 100}, {200, 200}});
  ASSERT_EQ(run.run(6s), 0);
  EXPECT_EQ(events_of(run.touch_frames()),
            (std::vector<std::string>{
                down0_200_100, up, "MT_TRACKING_ID 1, MT_X 100, MT_Y 50, BTN_TOUCH 1, X 100, Y 50",
                up, "MT_TRACKING_ID 2, MT_Y 100, BTN_TOUCH 1, Y 100", up}));
  EXPECT_EQ(run.inputs.devices().size(), 1u);
  // The recording says where the mapping changed.
  EXPECT_NE(run.touch_text.find("\n# calibration reloaded from " + path + "\nE: "),
            std::string::npos);
  const auto& said = run.vpc.reports();
  EXPECT_NE(std::find(said.begin(), said.end(), "calibration reloaded from " + path), said.end());
  EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& line) {
    return line.rfind(path + ": ", 0) == 0 && line.ends_with("; the calibration in force stays");
  })) << testing::PrintToString(said);
}

}  // namespace
