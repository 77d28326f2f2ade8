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

void restart_hold(Hold& hold) {
  const bool under_way = controller::touch_under_way(hold.countdown) || hold.refused;
  hold.samples.clear();
  hold.refused = under_way;
}

HoldOutcome feed_hold(Hold& hold, controller::ReportKind kind, int16_t x, int16_t y,
                      double still_units, panel::Point& point) {
  const bool under_way = controller::touch_under_way(hold.countdown);
  switch (controller::count_touch(hold.countdown, kind)) {
    case controller::TouchStep::none:
      return HoldOutcome::none;
    case controller::TouchStep::start:
    case controller::TouchStep::continuation: {
      if (hold.refused || hold.samples.size() >= most_samples) return HoldOutcome::none;
      hold.samples.push_back({double(x), double(y)});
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
    case controller::TouchStep::end:
      break;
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
  return under_way ? HoldOutcome::too_short : HoldOutcome::none;
}

}  // namespace touchcal
