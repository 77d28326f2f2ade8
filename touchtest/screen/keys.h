#pragma once
// The keyboard commands of the test loop.

#include "touchtest/touchtest.h"

namespace touchtest {

// Never waits: key_none, a character, 256 + b for an extended key, or key_quit_request.
KeyCode poll_key(Touchtest& t);
// Lets the machine idle for idle_wait_ms after a round of a polling loop that found nothing:
// no report, no key, and no byte waiting in the ring.
void idle_when_quiet(Touchtest& t, ReportKind kind, KeyCode key);
// Performs the command of a key.
Flow dispatch_key(Touchtest& t, KeyCode key);
void select_test_mode(Touchtest& t, int16_t mode);
void clear_test(Touchtest& t);

}  // namespace touchtest
