#pragma once
// A touchcal run on a virtual PC with a controller on COM1 whose panel is out of true, and a
// finger that touches where the test says: by default at each target where it is shown, held
// still. The script is laid out in time from when the targets are on the screen.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/touch_controller.h"
#include "sim/virtual_pc.h"
#include "tests/support/work_dir.h"
#include "touchcal/targets.h"
#include "touchcal/touchcal.h"

namespace touchcal_test {

using namespace std::chrono_literals;
using devices::TouchController;

// The handshake is over by then (it takes some 1.3 s of virtual time).
inline constexpr sim::Time targets_shown = 3s;

class TouchcalRun {
 public:
  explicit TouchcalRun(devices::Distortion distortion, TouchController::Settings controller = {})
      : ranges_{controller.x_range, controller.y_range} {
    controller.distortion = distortion;
    ctl = &vpc.attach<TouchController>(pc::com1, controller);
  }

  // A finger held still at the normalised screen position (the target's fractions), moved by
  // (dx, dy) true-panel units; `samples` reports, then the release.
  TouchcalRun& touch(panel::Point at, double dx = 0, double dy = 0) {
    std::vector<TouchController::Position> path(
        hold_samples, {at.x * ranges_.x_range + dx, at.y * ranges_.y_range + dy});
    return touch_along(path);
  }
  TouchcalRun& touch_along(const std::vector<TouchController::Position>& path) {
    ctl->finger_at(next, path);
    next += 10ms * static_cast<int>(path.size()) + 200ms;
    return *this;
  }
  // The target with that index (from 0) in the order shown.
  panel::Point target(size_t index) const {
    return touchcal::grid_targets(settings.grid, settings.margin_percent).at(index);
  }
  size_t target_count() const { return static_cast<size_t>(settings.grid * settings.grid); }
  TouchcalRun& touch_every_target() {
    for (size_t i = 0; i < target_count(); ++i) touch(target(i));
    return *this;
  }
  TouchcalRun& key_after(const std::string& bytes) {
    vpc.keyboard.type_at(next, bytes);
    next += 300ms;
    return *this;
  }
  // The screen as it stands at this point of the script.
  const sim::ScreenShot& screen_after() {
    const auto& shot = vpc.screen_at(next);
    next += 100ms;
    return shot;
  }

  touchcal::Result run() {
    const touchcal::Result result = touchcal::run_touchcal(vpc.platform(), settings);
    EXPECT_FALSE(vpc.hit_time_limit());
    return result;
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(dir.path() / name); }

  test_support::WorkDir dir;
  sim::VirtualPc vpc;
  TouchController* ctl = nullptr;
  touchcal::Settings settings;
  int hold_samples = 15;
  sim::Time next = targets_shown;

 private:
  panel::Ranges ranges_;
};

}  // namespace touchcal_test
