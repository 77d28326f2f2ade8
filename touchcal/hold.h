#pragma once
// Taking a point: the touch at a target, from the touch source's events (on the serial
// controller the first sample report of a touch is passed over: controller/touch_rule.h). The
// touch counts once it has held at least hold_samples samples, every one within `still_units`
// of their median, and its point is that median, taken when the finger lifts. A touch that
// moves farther is refused at once and the rest of it is ignored; one lifted too soon is
// refused when it lifts.

#include <cstdint>
#include <vector>

#include "controller/touch_source.h"
#include "panel/fit.h"

namespace touchcal {

inline constexpr int hold_samples = 10;
// The samples of one touch kept: some ten seconds of reports. A longer hold is judged by them.
inline constexpr size_t most_samples = 1000;

struct Hold {
  bool refused = false;  // this touch moved: ignored until it lifts
  std::vector<panel::Point> samples;
};

enum class HoldOutcome {
  none,       // nothing decided yet
  taken,      // the touch lifted after holding still: its point is out
  moved,      // the touch moved more than still_units from its median
  too_short,  // the touch lifted before hold_samples samples
};

// One event of the touch source into the hold.
HoldOutcome feed_hold(Hold& hold, const controller::TouchEvent& event, double still_units,
                      panel::Point& point);

// A new target: the touch under way, if any (the source says whether one is), counts no more:
// it is ignored until it lifts.
void restart_hold(Hold& hold, bool touch_under_way);

// The median of each axis (the mean of the middle two for an even count).
panel::Point median_point(const std::vector<panel::Point>& samples);

}  // namespace touchcal
