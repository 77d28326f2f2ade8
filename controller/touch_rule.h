#pragma once
// When a touch counts and when it ends: the one rule that the bench's test loop and free
// drawing, touchreport's strokes, touchcal's points and touchattach's input events all follow,
// so that none of them counts a touch the others do not.
//
// A touch is counted down from touch_armed. Its first sample report is passed over (it may
// come before the finger has settled); the second is the touch-down; every later one continues
// the touch, until the report that ends it (status low four bits clear) arms the count again.
// A program arms the count itself where it forgets a touch: a Clear, a new connection, a
// touch gone silent.

#include <cstdint>

#include "controller/link.h"

namespace controller {

inline constexpr int16_t touch_armed = 2;

enum class TouchStep {
  none,          // not a touch report, or the touch's first sample, passed over
  start,         // the touch-down: the touch's second sample report
  continuation,  // every later sample report of the touch
  end,           // the report that ends the touch: the count is armed again
};

// One report's step; countdown is the touch's count, touch_armed between touches.
inline TouchStep count_touch(int16_t& countdown, ReportKind status) {
  if (!is_touch_report(status)) return TouchStep::none;
  if (ends_touch(status)) {
    countdown = touch_armed;
    return TouchStep::end;
  }
  if (!is_touch_sample(status)) return TouchStep::none;
  if (countdown > 0) return --countdown == 0 ? TouchStep::start : TouchStep::none;
  return TouchStep::continuation;
}

// A touch has begun: at least its first sample came and it has not ended.
inline bool touch_under_way(int16_t countdown) {
  return countdown != touch_armed;
}

}  // namespace controller
