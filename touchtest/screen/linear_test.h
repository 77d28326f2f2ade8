#pragma once
// The Linear test of a stroke on its own: which samples are traced, when the stroke's
// direction is decided, and when it strays. No screen: the test loop draws what it says, and
// touchreport runs it over the strokes of a capture, so that both judge a stroke alike.

#include <cstdint>

#include "touchtest/touchtest.h"

namespace touchtest {

struct LinearOutcome {
  // The sample is traced and printed. Before the decision a sample that repeats the previous
  // one is passed over: it is neither traced nor counted.
  bool traced = false;
  // The indicator is shown: the stroke strays beyond its tolerance, or its direction could not
  // be decided at this sample.
  bool nonlinear = false;
  // Once the direction is decided: how far the watched coordinate (Y of a horizontal stroke,
  // X of a vertical one) lies from the reference's, in controller units; else -1.
  int16_t deviation = -1;
};

// The touch-down sample of a Linear stroke, at last_x, last_y: the test starts afresh.
void linear_start(TestState& s);
// Every later sample of the stroke, at last_x, last_y. A horizontal stroke's Y is compared
// with v_tolerance, a vertical stroke's X with h_tolerance; a deviation equal to the tolerance
// passes.
LinearOutcome linear_step(TestState& s, int16_t h_tolerance, int16_t v_tolerance);

}  // namespace touchtest
