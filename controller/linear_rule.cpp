#include "controller/linear_rule.h"

#include <cstdlib>

namespace controller {

void linear_start(LinearState& s, int16_t x, int16_t y) {
  s.linear_phase = settling;
  s.sample_count = 0;
  s.prev_x = x;
  s.prev_y = y;
}

// Counting the touch-down sample as the first distinct one, the third becomes the reference
// and the fifth decides the direction, which asks for exact equality of a raw coordinate.
// Undecided, the next distinct sample is decided again.
LinearOutcome linear_step(LinearState& s, int16_t x, int16_t y, int16_t h_tolerance,
                          int16_t v_tolerance) {
  LinearOutcome out;
  const bool distinct = x != s.prev_x || y != s.prev_y;
  const bool decided = s.linear_phase == horizontal || s.linear_phase == vertical;
  if (!decided && !distinct) return out;

  out.traced = true;
  s.prev_x = x;
  s.prev_y = y;

  switch (s.linear_phase) {
    case settling:
      if (s.sample_count == 1) {
        s.ref_x = x;
        s.ref_y = y;
        s.linear_phase = deciding;
        s.sample_count = 0;
      } else {
        ++s.sample_count;
      }
      return out;
    case deciding:
      if (s.sample_count != 1) {
        ++s.sample_count;
      } else if (y == s.ref_y) {
        s.linear_phase = horizontal;
        out.deviation = 0;
      } else if (x == s.ref_x) {
        s.linear_phase = vertical;
        out.deviation = 0;
      } else {
        out.nonlinear = true;
      }
      return out;
    case horizontal:
      out.deviation = static_cast<int16_t>(std::abs(s.ref_y - y));
      out.nonlinear = out.deviation > v_tolerance;
      return out;
    case vertical:
      out.deviation = static_cast<int16_t>(std::abs(s.ref_x - x));
      out.nonlinear = out.deviation > h_tolerance;
      return out;
    default:
      return out;
  }
}

void point_start(LinearState& s, int16_t x, int16_t y) {
  s.prev_x = x;
  s.prev_y = y;
  s.sample_count = 0;
}

bool point_step(LinearState& s, int16_t x, int16_t y) {
  if (++s.sample_count < 5) return false;
  s.sample_count = 0;
  if (x == s.prev_x && y == s.prev_y) return false;
  s.prev_x = x;
  s.prev_y = y;
  return true;
}

}  // namespace controller
