#pragma once
// Taking a point: the touch at a target, from its reports, counted by the controller's touch
// rule (controller/touch_rule.h: the first sample report is passed over); the touch
// counts once it has held at least hold_samples samples, every one within `still_units` of
// their median, and its point is that median, taken when the finger lifts. A touch that moves
// farther is refused at once and the rest of it is ignored; one lifted too soon is refused when
// it lifts.

#include <cstdint>
#include <vector>

#include "controller/link.h"
#include "controller/touch_rule.h"
#include "panel/fit.h"

namespace touchcal {

inline constexpr int hold_samples = 10;
// The samples of one touch kept: some ten seconds of reports. A longer hold is judged by them.
inline constexpr size_t most_samples = 1000;

struct Hold {
  int16_t countdown = controller::touch_armed;  // the touch rule's count of this touch
  bool refused = false;                         // this touch moved: ignored until it lifts
  std::vector<panel::Point> samples;
};

enum class HoldOutcome {
  none,       // nothing decided yet
  taken,      // the touch lifted after holding still: its point is out
  moved,      // the touch moved more than still_units from its median
  too_short,  // the touch lifted before hold_samples samples
};

// One report (the link's report kind and its coordinates) into the hold.
HoldOutcome feed_hold(Hold& hold, controller::ReportKind kind, int16_t x, int16_t y,
                      double still_units, panel::Point& point);

// A new target: the touch under way, if any, counts no more (it is ignored until it lifts).
void restart_hold(Hold& hold);

// The median of each axis (the mean of the middle two for an even count).
panel::Point median_point(const std::vector<panel::Point>& samples);

}  // namespace touchcal
