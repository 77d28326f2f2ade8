#include "touchtest/screen/linear_test.h"

#include <cstdlib>

namespace touchtest {

void linear_start(TestState& s) {
  s.linear_phase = settling;
  s.sample_count = 0;
  s.prev_x = s.last_x;
  s.prev_y = s.last_y;
}

// Counting the touch-down sample as the first distinct one, the third becomes the reference
// and the fifth decides the direction, which asks for exact equality of a raw coordinate.
// Undecided, the next distinct sample is decided again.
LinearOutcome linear_step(TestState& s, int16_t h_tolerance, int16_t v_tolerance) {
  LinearOutcome out;
  const bool distinct = s.last_x != s.prev_x || s.last_y != s.prev_y;
  const bool decided = s.linear_phase == horizontal || s.linear_phase == vertical;
  if (!decided && !distinct) return out;

  out.traced = true;
  s.prev_x = s.last_x;
  s.prev_y = s.last_y;

  switch (s.linear_phase) {
    case settling:
      if (s.sample_count == 1) {
        s.ref_x = s.last_x;
        s.ref_y = s.last_y;
        s.linear_phase = deciding;
        s.sample_count = 0;
      } else {
        ++s.sample_count;
      }
      return out;
    case deciding:
      if (s.sample_count != 1) {
        ++s.sample_count;
      } else if (s.last_y == s.ref_y) {
        s.linear_phase = horizontal;
        out.deviation = 0;
      } else if (s.last_x == s.ref_x) {
        s.linear_phase = vertical;
        out.deviation = 0;
      } else {
        out.nonlinear = true;
      }
      return out;
    case horizontal:
      out.deviation = static_cast<int16_t>(std::abs(s.ref_y - s.last_y));
      out.nonlinear = out.deviation > v_tolerance;
      return out;
    case vertical:
      out.deviation = static_cast<int16_t>(std::abs(s.ref_x - s.last_x));
      out.nonlinear = out.deviation > h_tolerance;
      return out;
    default:
      return out;
  }
}

}  // namespace touchtest
