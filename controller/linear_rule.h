#pragma once
// The Linear test of a stroke: which samples are traced, when the stroke's direction is
// decided, and when it strays. No screen: the bench's test loop draws what it says, and
// touchreport runs it over the strokes of a capture, so that both judge a stroke alike.
//
// The state is the bench's: Point mode keeps its last dot and its count of reports in the same
// fields (point_start, point_step), so a mode key pressed during a touch carries on from what
// the other mode left there, as it does on the screen.

#include <cstdint>

namespace controller {

enum LinearPhase : int16_t { settling = 0, deciding = 1, horizontal = 2, vertical = 3 };

struct LinearState {
  int16_t prev_x = 0;  // the last sample taken: the last distinct one, or Point's last dot
  int16_t prev_y = 0;
  int16_t ref_x = 0;  // the reference sample, the third distinct one of the stroke
  int16_t ref_y = 0;
  int16_t linear_phase = settling;
  int16_t sample_count = 0;
};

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

// The touch-down sample (x, y) of a Linear stroke: the test starts afresh.
void linear_start(LinearState& s, int16_t x, int16_t y);
// Every later sample of the stroke. A horizontal stroke's Y is compared with v_tolerance, a
// vertical stroke's X with h_tolerance; a deviation equal to the tolerance passes.
LinearOutcome linear_step(LinearState& s, int16_t x, int16_t y, int16_t h_tolerance,
                          int16_t v_tolerance);

// Point mode: a dot at the touch-down and at every fifth report after it, none while the pen
// stands still since the last dot. point_step says whether this sample gets one.
void point_start(LinearState& s, int16_t x, int16_t y);
bool point_step(LinearState& s, int16_t x, int16_t y);

}  // namespace controller
