#pragma once
// The test loop: every touch report drawn according to the test mode, the raw coordinates
// shown in the status bar.

#include "touchtest/touchtest.h"

namespace touchtest {

// The hand-over from connect_controller: last_x, last_y, the indicator, the countdown, the
// legend with Line highlighted.
void enter_test_loop(Touchtest& t);
// Alternates between read_report and poll_key/dispatch_key until Reset or the way out.
Flow run_test_loop(Touchtest& t);
// The effect of one touch report; last_x and last_y are already set.
void handle_touch_report(Touchtest& t, int16_t status);

// The legend's mode words, the given mode's in yellow and the others in white, and the green
// " H:" and " V:" labels.
void show_mode_legend(Touchtest& t, int16_t mode);

// The indicator field, row 2, column 25, nine characters.
void erase_indicator(Touchtest& t);

}  // namespace touchtest
