#include "tools/guide_pictures/pictures.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "devices/touch_controller.h"
#include "platform/capture/format.h"
#include "platform/capture/pc_events.h"
#include "platform/capture/recorder.h"
#include "platform/video.h"
#include "sim/files.h"
#include "sim/virtual_pc.h"
#include "touchcal/targets.h"
#include "touchcal/touchcal.h"
#include "touchtest/touchtest.h"

namespace guide {
namespace {

using devices::TouchController;
using Point = TouchController::Point;
using sim::Time;
using namespace std::chrono_literals;

// The controller of every picture: a range of 1024 by 1024, firmware 2.35, a report every
// 10 ms while the panel is touched. The handshake is over about 1.3 s after start-up.
constexpr uint16_t range = 1024;

// A finger never holds still: the slow wobble of a hand-drawn stroke, in controller units,
// never more than 2 either way (well inside the tolerances of 12).
constexpr int wobble[] = {0,  0,  1,  1, 1, 2, 2, 1, 1, 0,  0,  -1, -1, -2, -2,
                          -2, -1, -1, 0, 0, 1, 1, 0, 0, -1, -1, 0,  0,  0,  0};

uint16_t clamp_unit(double v) {
  return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, static_cast<long>(range) - 1));
}

// A straight stroke from `from` to `to` in `samples` reports, faster in the middle than at its
// ends, as a hand draws it. The first `steady` reports lie exactly on the line (a finger coming
// down firmly); after them the coordinate across the stroke wobbles, and `bow` bends the
// stroke's middle away from the line by that many units (a panel that is not linear).
std::vector<Point> straight(Point from, Point to, int samples, int steady = 8, double bow = 0) {
  std::vector<Point> points;
  const bool horizontal = from.y == to.y;
  for (int i = 0; i < samples; ++i) {
    const double t = samples > 1 ? static_cast<double>(i) / (samples - 1) : 0;
    const double eased = t * t * (3 - 2 * t);
    double x = from.x + (to.x - from.x) * eased;
    double y = from.y + (to.y - from.y) * eased;
    if (i >= steady) {
      const double across =
          wobble[i % std::size(wobble)] + bow * std::sin(std::numbers::pi * eased);
      (horizontal ? y : x) += across;
    }
    points.push_back({clamp_unit(x), clamp_unit(y)});
  }
  return points;
}

// A freehand curve: `samples` reports along a parametric path over t in [0, 1].
template <class Path>
std::vector<Point> curve(int samples, Path path) {
  std::vector<Point> points;
  for (int i = 0; i < samples; ++i) {
    const auto [x, y] = path(static_cast<double>(i) / (samples - 1));
    points.push_back({clamp_unit(x), clamp_unit(y)});
  }
  return points;
}

// A wave across the panel, as someone trying the Line mode draws it.
std::vector<Point> wave() {
  return curve(120, [](double t) {
    return std::pair{90 + 840 * t, 560 + 230 * std::sin(2 * std::numbers::pi * 1.5 * t)};
  });
}

// A loop around the panel's centre.
std::vector<Point> loop(double cx, double cy, double r, int samples) {
  return curve(samples, [=](double t) {
    const double a = 2 * std::numbers::pi * 1.1 * t - std::numbers::pi / 2;
    return std::pair{cx + r * std::cos(a), cy + r * 0.9 * std::sin(a)};
  });
}

// The wall-clock time at which a recorded session starts: 24 December 2026, 09:00 UTC.
constexpr std::time_t session_start = 1798102800;

// One whole touchtest run on a virtual PC: ts.def holds H 12 and V 12, the controller sits on
// COM1 (unless there is none) and COM2 is a port with nothing plugged in.
class Run {
 public:
  explicit Run(pc::Adapter adapter = pc::Adapter::vga, bool controller = true) : vpc_(adapter) {
    files_.put("ts.def", "  12  12\n");
    vpc_.files().use(files_);
    if (controller)
      controller_ = &vpc_.attach<TouchController>(pc::com1, {.x_range = range, .y_range = range});
  }

  TouchController& controller() { return *controller_; }
  sim::ScriptedKeyboard& keyboard() { return vpc_.keyboard; }

  // The session is recorded into this file, as touchtest --capture records it.
  void record_into(const std::filesystem::path& path) { capture_ = path; }

  // Strokes one after another from `start`, 250 ms apart. Returns when the last one has been
  // released.
  Time strokes(Time start, const std::vector<std::vector<Point>>& strokes) {
    Time at = start;
    for (const auto& stroke : strokes) {
      controller().stroke_at(at, stroke);
      at += std::chrono::milliseconds(10 * static_cast<int64_t>(stroke.size())) + 250ms;
    }
    return at;
  }

  // Runs the program until Esc at `end`, and returns the screen as it stood at `when`.
  Picture picture(const std::string& name, Time when, Time end) {
    const sim::ScreenShot& shot = vpc_.screen_at(when);
    vpc_.keyboard.type_at(end, "\x1b");
    if (capture_.empty()) {
      touchtest::run_touchtest(vpc_.platform());
    } else {
      run_recorded();
    }
    const auto palette = pc::adapter_palette(vpc_.video().adapter());
    return Picture{
        name, shot.width(), shot.height(), shot.pixels(), {palette.begin(), palette.end()}};
  }

 private:
  // The program on the virtual PC with both lines, the keys and the tolerances recorded.
  void run_recorded() {
    capture::Recorder recorder([this] { return vpc_.now().count(); });
    if (!recorder.open(capture_.string())) return;
    capture::record_start(recorder, "touchtest", TB_VERSION, session_start, vpc_.video().adapter());
    capture::RecordedPc recorded(vpc_.platform(), recorder);
    touchtest::run_touchtest(recorded.pc());
    recorder.flush();
  }

  sim::MemoryFiles files_;
  sim::VirtualPc vpc_;
  TouchController* controller_ = nullptr;
  std::filesystem::path capture_;
};

// The moment the test loop has taken over, with time to spare.
constexpr Time ready = 2s;

Picture line_mode() {
  Run run;
  const Time done = run.strokes(ready, {wave(), loop(512, 420, 170, 90)});
  return run.picture("line.png", done, done + 100ms);
}

Picture cross_mode() {
  Run run;
  run.keyboard().type_at(ready, "+");
  // A short touch: the first report is passed over, each later one draws a crosshair.
  const Time done = run.strokes(ready + 100ms, {straight({260, 300}, {520, 620}, 6, 6)});
  return run.picture("cross.png", done, done + 100ms);
}

Picture point_mode() {
  Run run;
  run.keyboard().type_at(ready, "*");
  const Time done = run.strokes(ready + 100ms, {wave()});
  return run.picture("point.png", done, done + 100ms);
}

// The test of a panel: along each edge and across the middle, horizontally and vertically.
std::vector<std::vector<Point>> panel_test(double bow_of_last = 0) {
  return {
      straight({60, 70}, {960, 70}, 90),                    // top edge
      straight({60, 950}, {960, 950}, 90),                  // bottom edge
      straight({60, 70}, {60, 950}, 90),                    // left edge
      straight({960, 70}, {960, 950}, 90),                  // right edge
      straight({512, 70}, {512, 950}, 90),                  // across the middle, vertically
      straight({60, 512}, {960, 512}, 90, 8, bow_of_last),  // ... and horizontally
  };
}

Picture linear_mode(const std::filesystem::path& capture) {
  Run run;
  if (!capture.empty()) run.record_into(capture);
  run.keyboard().type_at(ready, "/");
  const Time done = run.strokes(ready + 100ms, panel_test());
  return run.picture("linear.png", done, done + 100ms);
}

// The same test on a panel whose middle sags by 40 units: the last stroke strays from its line
// by more than V.
Picture nonlinear(const std::filesystem::path& capture) {
  Run run;
  if (!capture.empty()) run.record_into(capture);
  run.keyboard().type_at(ready, "/");
  const Time done = run.strokes(ready + 100ms, panel_test(40));
  return run.picture("nonlinear.png", done, done + 100ms);
}

// Nothing answers on COM1 or COM2.
Picture error_screen() {
  Run run(pc::Adapter::vga, false);
  return run.picture("error.png", 3s, 3500ms);
}

// A finger on the panel while the program asks for the firmware version: the reply waits in
// the line behind the touch reports and is not reached in time, so the version stays 0.0.
Picture touched_during_handshake() {
  Run run;
  run.strokes(600ms, {straight({200, 300}, {800, 300}, 200)});
  return run.picture("ver-0-0.png", 4s, 4100ms);
}

// V pressed and two digits typed: the label lights up while the entry lasts.
Picture tolerance_entry() {
  Run run;
  run.keyboard().type_at(ready, "/").type_at(ready + 100ms, "V").type_at(ready + 300ms, "20");
  return run.picture("tolerance-entry.png", ready + 500ms, ready + 600ms);
}

Picture free_drawing() {
  Run run;
  run.keyboard().type_at(ready, "F");
  const Time done = run.strokes(ready + 100ms, {wave(), loop(512, 430, 260, 110)});
  Picture p = run.picture("free-drawing.png", done, done + 100ms);
  return p;
}

Picture hercules() {
  Run run(pc::Adapter::hercules);
  run.keyboard().type_at(ready, "/");
  const Time done = run.strokes(ready + 100ms, panel_test());
  return run.picture("hercules.png", done, done + 100ms);
}

// touchcal on a panel that was mounted again a little askew: turned by 2 degrees, shrunk and
// moved, with a little noise. The finger touches each target where it is shown, held for 200
// ms; `misses` touches land 20 % of the range to the right of their target.
struct Calibration {
  Calibration()
      : ctl_(vpc_.attach<TouchController>(pc::com1, {.distortion = {.rotate_deg = 2,
                                                                    .scale_x = 0.96,
                                                                    .scale_y = 0.94,
                                                                    .offset_x = 24,
                                                                    .offset_y = -18,
                                                                    .noise_sigma = 1,
                                                                    .seed = 5}})) {}

  // Touches targets [from, to) of the 5 x 5 grid, one every 400 ms from `at`; returns when
  // the last has been lifted.
  Time touch(Time at, size_t from, size_t to, bool miss_last = false) {
    const auto targets = touchcal::grid_targets(5, 10);
    for (size_t i = from; i < to; ++i) {
      const double dx = miss_last && i + 1 == to ? 0.2 * range : 0;
      ctl_.finger_at(at, std::vector<TouchController::Position>(
                             20, {targets[i].x * range + dx, targets[i].y * range}));
      at += 400ms;
    }
    return at;
  }

  Picture picture(const std::string& name, Time when) {
    const sim::ScreenShot& shot = vpc_.screen_at(when);
    vpc_.keyboard.type_at(when + 100ms, "\x1b");
    touchcal::run_touchcal(vpc_.platform(), touchcal::Settings{});
    const auto palette = pc::adapter_palette(vpc_.video().adapter());
    return Picture{
        name, shot.width(), shot.height(), shot.pixels(), {palette.begin(), palette.end()}};
  }

 private:
  sim::VirtualPc vpc_;
  TouchController& ctl_;
};

// The third target shown.
Picture calibration_target() {
  Calibration c;
  return c.picture("touchcal-target.png", c.touch(ready, 0, 2) + 100ms);
}

// The fifth touch 20 % off: refused, the target shown again.
Picture calibration_refused() {
  Calibration c;
  return c.picture("touchcal-refused.png", c.touch(ready, 0, 5, true) + 100ms);
}

// Every target taken: the errors before (red) and after (green).
Picture calibration_last_screen() {
  Calibration c;
  return c.picture("touchcal-last.png", c.touch(ready, 0, 25) + 200ms);
}

}  // namespace

std::vector<Picture> draw_pictures(const std::filesystem::path& capture_dir) {
  const auto capture = [&](const std::string& name) {
    return capture_dir.empty() ? std::filesystem::path{} : capture_dir / name;
  };
  return {line_mode(),
          cross_mode(),
          point_mode(),
          linear_mode(capture(capture_names[0])),
          nonlinear(capture(capture_names[1])),
          error_screen(),
          touched_during_handshake(),
          tolerance_entry(),
          free_drawing(),
          hercules(),
          calibration_target(),
          calibration_refused(),
          calibration_last_screen()};
}

}  // namespace guide
