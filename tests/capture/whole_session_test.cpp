// A whole touchtest session recorded with its keys and tolerances, and replayed from the
// capture alone: the replay presents the same frames at the same times, every one of them,
// and a capture of the replay holds the same session again.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/replay_device.h"
#include "devices/touch_controller.h"
#include "platform/capture/capture_line.h"
#include "platform/capture/format.h"
#include "platform/capture/pc_events.h"
#include "platform/capture/recorder.h"
#include "platform/capture/replay.h"
#include "sim/virtual_pc.h"
#include "tests/support/file_text.h"
#include "tests/support/work_dir.h"
#include "touchtest/touchtest.h"
#include "touchtest/ts_def.h"

namespace {

using capture::Event;
using capture::Kind;
using devices::ReplayDevice;
using devices::TouchController;
using sim::Time;
using namespace std::chrono_literals;

// 2026-12-24T02:54:15Z
constexpr std::time_t wall_start = 1798080855;

// One presented frame: when, and what it showed.
struct Frame {
  int64_t time_us = 0;
  uint64_t picture = 0;  // a hash of the mode and the adapter memory
  bool operator==(const Frame&) const = default;
};

uint64_t picture_of(const pc::VideoAdapter& video) {
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](uint64_t byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  mix(static_cast<uint16_t>(video.mode()));
  for (uint8_t pixel : video.memory()) mix(pixel);
  return hash;
}

// The console and the clock of a virtual PC, with a frame taken wherever the host presents
// one: at every console and clock call, when the picture changed since the last.
class Presenter : public pc::Console, public pc::Clock {
 public:
  Presenter(sim::VirtualPc& vpc, pc::Console& console)
      : vpc_(vpc), console_(console), clock_(vpc.platform().clock) {}

  const std::vector<Frame>& frames() const { return frames_; }
  void present() {
    const pc::VideoAdapter& video = vpc_.video();
    if (!frames_.empty() && video.generation() == generation_) return;
    generation_ = video.generation();
    frames_.push_back({vpc_.now().count(), picture_of(video)});
  }

  bool key_waiting() override { return present(), console_.key_waiting(); }
  int read_key() override { return present(), console_.read_key(); }
  int read_key_echo() override { return present(), console_.read_key_echo(); }
  int64_t key_waited_us() override { return console_.key_waited_us(); }
  void write(std::string_view text) override {
    if (!vpc_.video().graphics()) present();
    console_.write(text);
  }
  bool quit_requested() override { return console_.quit_requested(); }
  void idle(uint32_t timeout_ms) override { present(), console_.idle(timeout_ms); }
  void report(std::string_view line) override { console_.report(line); }

  void wait_ms(uint32_t ms) override { present(), clock_.wait_ms(ms); }
  uint32_t ticks() override { return present(), clock_.ticks(); }
  void set_tick_hook(pc::TickHook hook, void* context) override {
    clock_.set_tick_hook(hook, context);
  }
  void spin(uint32_t iterations) override { clock_.spin(iterations); }
  int64_t now_us() override { return present(), clock_.now_us(); }

 private:
  sim::VirtualPc& vpc_;
  pc::Console& console_;
  pc::Clock& clock_;
  uint64_t generation_ = 0;
  std::vector<Frame> frames_;
};

// The replay's view of the virtual PC.
class SimFace : public capture::ReplayFace {
 public:
  explicit SimFace(sim::VirtualPc& vpc) : vpc_(vpc) {}
  int64_t now_us() override { return vpc_.now().count(); }
  void idle_until(int64_t deadline_us) override { vpc_.idle_until(Time{deadline_us}); }
  void drop_typed_keys() override { vpc_.drop_typed_keys(); }

 private:
  sim::VirtualPc& vpc_;
};

// touchtest on vpc with everything recorded into path, its frames kept. replay, when given,
// stands between the program and the virtual PC's lines, keyboard and ts.def.
struct RecordedRun {
  std::vector<Frame> frames;
  uint64_t lost = 0;
  int status = -1;
};

RecordedRun run_recorded(sim::VirtualPc& vpc, const std::string& path,
                         capture::Replay* replay = nullptr) {
  RecordedRun run;
  capture::Recorder recorder([&vpc] { return vpc.now().count(); });
  EXPECT_TRUE(recorder.open(path));
  capture::record_start(recorder, "touchtest", "1.1", wall_start, vpc.video().adapter());

  pc::Pc& base = vpc.platform();
  std::unique_ptr<capture::ReplayLine> replay_lines[2];
  std::unique_ptr<capture::ReplayConsole> replay_console;
  std::unique_ptr<capture::ReplayLogbook> replay_session;
  pc::SerialLine* lines[2] = {base.com[0], base.com[1]};
  pc::Console* console = &base.console;
  if (replay != nullptr) {
    for (int i = 0; i < 2; ++i) {
      replay_lines[i] = std::make_unique<capture::ReplayLine>(*lines[i], *replay);
      lines[i] = replay_lines[i].get();
    }
    replay_console = std::make_unique<capture::ReplayConsole>(*console, *replay);
    console = replay_console.get();
    replay_session = std::make_unique<capture::ReplayLogbook>(*replay);
  }
  capture::CaptureLine com1(*lines[0], recorder, 0);
  capture::CaptureLine com2(*lines[1], recorder, 1);
  capture::CaptureConsole recorded_console(*console, recorder);
  capture::CaptureLogbook session(recorder, replay_session.get());
  Presenter presenter(vpc, recorded_console);
  pc::Pc machine{{&com1, &com2}, base.interrupts, presenter, presenter,
                 base.video,     base.files,      &session};

  run.status = touchtest::run_touchtest(machine);
  presenter.present();
  run.frames = presenter.frames();
  recorder.flush();
  run.lost = recorder.lost();
  EXPECT_FALSE(vpc.hit_time_limit());
  return run;
}

std::vector<Event> pc_events(const std::vector<Event>& events) {
  std::vector<Event> out;
  for (const Event& e : events)
    if (e.port == capture::port_pc) out.push_back(e);
  return out;
}

// A bench session of everything: a touch in every mode, relative moves, the controller's
// clear command and the C key, both tolerances typed (one of them while a stroke comes in),
// an extended key, free drawing with its own clear, and a Reset with a stroke after it.
void script(sim::VirtualPc& vpc, TouchController& ctl) {
  const std::vector<TouchController::Point> diagonal = {{200, 300}, {300, 380}, {400, 470}};
  std::vector<TouchController::Point> dots;
  for (uint16_t i = 0; i < 12; ++i) dots.push_back({uint16_t(150 + 40 * i), 600});
  const std::vector<TouchController::Point> straying = {{150, 500}, {150, 500}, {250, 502},
                                                        {350, 503}, {450, 540}, {550, 600}};
  const std::vector<TouchController::Point> vertical = {
      {700, 100}, {700, 100}, {702, 300}, {706, 500}, {740, 700}};
  auto& keys = vpc.keyboard;
  keys.type_at(3s, "+");
  ctl.stroke_at(3200ms, diagonal);
  keys.type_at(4s, "*");
  ctl.stroke_at(4200ms, dots);
  keys.type_at(5s, "/");
  ctl.stroke_at(5200ms, straying);
  // H 25 typed while a vertical stroke comes in: its reports wait in the ring.
  keys.type_at(5800ms, "h").type_at(5900ms, "2").type_at(6000ms, "5").type_at(6100ms, "\r");
  ctl.stroke_at(5950ms, vertical);
  keys.type_at(6500ms, "V").type_at(6600ms, "7").type_at(6700ms, "\r");
  ctl.stroke_at(6800ms, straying);
  keys.type_at(7s, "-");
  ctl.stroke_at(7200ms, diagonal).relative_at(7500ms, 40, -30).clear_at(7700ms);
  ctl.relative_at(7800ms, -20, 25).relative_at(7810ms, 5, 5);
  keys.type_at(8s, "C");
  ctl.stroke_at(8100ms, dots);
  keys.type_at(8500ms, "f");
  ctl.stroke_at(8700ms, diagonal).relative_at(9000ms, 30, 30);
  keys.type_at(9200ms, "c");
  ctl.stroke_at(9300ms, vertical);
  keys.type_at(9600ms, "o");
  keys.extended_at(10s, 0x3B);  // F1: nothing
  keys.type_at(10500ms, "R");
  ctl.stroke_at(14200ms, {{600, 200}, {600, 200}, {650, 500}, {700, 800}});
  keys.type_at(15s, "\x1b");
}

void write_file(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

// The Esc that ended a session, as an index into its events.
size_t esc_of(const std::vector<Event>& events) {
  size_t last = events.size();
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].kind == Kind::key && events[i].value == 0x1B) last = i;
  return last;
}

void expect_same_frames(const RecordedRun& replayed, const RecordedRun& recorded) {
  ASSERT_GT(recorded.frames.size(), 50u);
  ASSERT_EQ(replayed.frames.size(), recorded.frames.size());
  for (size_t i = 0; i < recorded.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i) + " at " +
                 std::to_string(recorded.frames[i].time_us) + " us");
    EXPECT_EQ(replayed.frames[i].picture, recorded.frames[i].picture);
    // The last comes when the program ends, with the live Esc.
    if (i + 1 < recorded.frames.size()) {
      EXPECT_EQ(replayed.frames[i].time_us, recorded.frames[i].time_us);
    }
  }
}

TEST(WholeSession, AReplayPresentsEveryFrameOfTheRecordingAndCapturesTheSameSession) {
  struct Row {
    const char* what;
    const char* ts_def;  // in the recording's directory; nullptr: none
    const char* first_keys;
    const char* stored;  // ts.def after the recording
  };
  const Row rows[] = {
      {"ts.def there", test_support::tolerances_12_12, "", "  25   7\n"},
      // The prompt's key is the first of the capture, and the replay waits for it again.
      {"ts.def missing", nullptr, "\r", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test_support::WorkDir dir(row.ts_def);
    // The controller on COM2, so that COM1's silent probe is in the session too.
    sim::VirtualPc original;
    auto& ctl = original.attach<TouchController>(pc::com2, {.x_range = 1024, .y_range = 1024});
    if (*row.first_keys) original.keyboard.type_at(1500ms, row.first_keys);
    script(original, ctl);
    const RecordedRun recorded = run_recorded(original, "session.txt");
    ASSERT_EQ(recorded.status, 0);
    ASSERT_EQ(recorded.lost, 0u);
    if (row.stored) {
      EXPECT_EQ(test_support::file_text("ts.def"), row.stored);
    }

    const capture::Parsed parsed = capture::read_file("session.txt");
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.version, 2);
    // The replay's own ts.def is neither read nor written.
    write_file("ts.def", "  99  99\n");

    sim::VirtualPc again;
    SimFace face(again);
    capture::Replay replay(parsed.events, face);
    auto& com1 = again.attach<ReplayDevice>(pc::com1, {replay.port_events(pc::com1)});
    auto& com2 = again.attach<ReplayDevice>(pc::com2, {replay.port_events(pc::com2)});
    // A key typed while the replay has keys of its own is dropped; once they are used up,
    // the live Esc ends the program.
    again.keyboard.type_at(6050ms, "x").type_at(16s, "\x1b");
    const RecordedRun replayed = run_recorded(again, "replayed.txt", &replay);
    ASSERT_EQ(replayed.status, 0);
    EXPECT_EQ(test_support::file_text("ts.def"), "  99  99\n");
    EXPECT_EQ(again.console_output().starts_with(touchtest::tolerance_file_missing),
              row.ts_def == nullptr);

    expect_same_frames(replayed, recorded);
    EXPECT_EQ(replay.keys_given(), replay.keys());
    for (const ReplayDevice* device : {&com1, &com2}) {
      EXPECT_EQ(device->unmatched(), 0u);
      EXPECT_EQ(device->cues_passed_over(), 0u);
      EXPECT_EQ(device->cues_matched(), device->cues());
    }

    // The recording holds the session: program, start, video, the tolerances read, every key
    // byte at the time it arrived, the tolerances typed.
    const std::vector<Event> session = pc_events(parsed.events);
    ASSERT_GE(session.size(), 6u);
    EXPECT_EQ(capture::format(session[0]), "         0 PC program touchtest 1.1");
    EXPECT_EQ(capture::format(session[1]), "         0 PC started 2026-12-24T02:54:15Z");
    EXPECT_EQ(capture::format(session[2]), "         0 PC video vga");
    std::string keys;
    std::vector<std::string> set;
    for (const Event& e : session) {
      if (e.kind == Kind::key) keys += static_cast<char>(e.value);
      if (e.kind == Kind::tolerance || e.kind == Kind::tolerances)
        set.push_back(capture::format(e).substr(11));
    }
    EXPECT_EQ(keys, row.first_keys + std::string("+*/h25\rV7\r-Cfco") + '\0' + "\x3bR\x1b");
    EXPECT_EQ(set, (std::vector<std::string>{"PC tolerances 12 12", "PC tolerance H 25",
                                             "PC tolerance V 7"}));
    EXPECT_EQ(
        capture::format(session[3 + (*row.first_keys ? 1 : 0)]),
        *row.first_keys ? "   1500000 PC tolerances 12 12" : "         0 PC tolerances 12 12");

    // The replay, captured, is the same session up to the live Esc.
    const capture::Parsed again_parsed = capture::read_file("replayed.txt");
    ASSERT_EQ(again_parsed.error, "");
    const size_t end = esc_of(parsed.events);
    ASSERT_EQ(esc_of(again_parsed.events), end);
    for (size_t i = 0; i < end; ++i) {
      SCOPED_TRACE("event " + std::to_string(i));
      EXPECT_EQ(capture::format(again_parsed.events[i]), capture::format(parsed.events[i]));
    }
  }
}

// A capture of version 1 holds the lines alone: replayed whole, its ports play as recorded,
// the keys come from the live keyboard, and ts.def stays out of it.
TEST(WholeSession, AVersionOneCaptureReplaysItsPortsWithTheLiveKeys) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  sim::VirtualPc original;
  auto& ctl = original.attach<TouchController>(pc::com2, {.x_range = 1024, .y_range = 1024});
  script(original, ctl);
  const RecordedRun recorded = run_recorded(original, "session.txt");
  ASSERT_EQ(recorded.status, 0);

  // The same capture as version 1 wrote it: no PC lines.
  std::string v1 = "touchbench-capture 1\n";
  for (const Event& e : capture::read_file("session.txt").events)
    if (e.port != capture::port_pc) v1 += capture::format(e) + '\n';
  const capture::Parsed parsed = capture::parse(v1);
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.version, 1);
  write_file("ts.def", "  99  99\n");

  sim::VirtualPc again;
  SimFace face(again);
  capture::Replay replay(parsed.events, face);
  EXPECT_EQ(replay.keys(), 0u);
  EXPECT_FALSE(replay.adapter().has_value());
  EXPECT_EQ(replay.tolerances().h, 12);
  EXPECT_EQ(replay.tolerances().v, 12);
  auto& com2 = again.attach<ReplayDevice>(pc::com2, {replay.port_events(pc::com2)});
  again.attach<ReplayDevice>(pc::com1, {replay.port_events(pc::com1)});
  TouchController unused;
  script(again, unused);  // the keys only
  const RecordedRun replayed = run_recorded(again, "replayed.txt", &replay);
  ASSERT_EQ(replayed.status, 0);
  EXPECT_EQ(test_support::file_text("ts.def"), "  99  99\n");
  expect_same_frames(replayed, recorded);
  EXPECT_EQ(com2.unmatched(), 0u);
}

}  // namespace
