#include "touchcal/hold.h"

#include <algorithm>
#include <cmath>

namespace touchcal {

namespace {

double median_of(std::vector<double> v) {
  const size_t n = v.size();
  std::nth_element(v.begin(), v.begin() + n / 2, v.end());
  const double upper = v[n / 2];
  if (n % 2 == 1) return upper;
  return (upper + *std::max_element(v.begin(), v.begin() + n / 2)) / 2;
}

}  // namespace

panel::Point median_point(const std::vector<panel::Point>& samples) {
  if (samples.empty()) return {};
  std::vector<double> xs, ys;
  for (const auto& p : samples) {
    xs.push_back(p.x);
    ys.push_back(p.y);
  }
  return {median_of(std::move(xs)), median_of(std::move(ys))};
}

void restart_hold(Hold& hold, bool touch_under_way) {
  hold.samples.clear();
  hold.refused = hold.refused || touch_under_way;
}

HoldOutcome feed_hold(Hold& hold, const controller::TouchEvent& event, double still_units,
                      panel::Point& point) {
  switch (event.kind) {
    case controller::TouchKind::down:
    case controller::TouchKind::move: {
      if (hold.refused || hold.samples.size() >= most_samples) return HoldOutcome::none;
      hold.samples.push_back({double(event.x), double(event.y)});
      const panel::Point m = median_point(hold.samples);
      for (const auto& s : hold.samples) {
        if (std::hypot(s.x - m.x, s.y - m.y) > still_units) {
          hold.refused = true;
          hold.samples.clear();
          return HoldOutcome::moved;
        }
      }
      return HoldOutcome::none;
    }
    case controller::TouchKind::up:
      break;
    case controller::TouchKind::lost:
      // The touch went with the line: not lifted, so not taken.
      hold = Hold{};
      return HoldOutcome::none;
    default:
      return HoldOutcome::none;
  }
  // The finger lifted.
  const bool refused = hold.refused;
  std::vector<panel::Point> samples = std::move(hold.samples);
  hold = Hold{};
  if (refused) return HoldOutcome::none;
  if (static_cast<int>(samples.size()) >= hold_samples) {
    point = median_point(samples);
    return HoldOutcome::taken;
  }
  return HoldOutcome::too_short;
}

}  // namespace touchcal
