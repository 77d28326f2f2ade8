#pragma once
// The spine of touchtest: the search for the controller on COM1 and COM2 and its
// identification (the link's steps, link/controller.h), the status line, the error screen,
// reconnection and the way out.

#include "controller/probe.h"
#include "touchtest/touchtest.h"

namespace touchtest {

// Start-up order: start_tolerances, setup_screen, connect_controller. Returns the exit status.
int touchtest_main(Touchtest& t);

// Connects, hands over to the test loop and goes round again after every Reset or retry.
// Returns only when the program ends, with the exit status that quit_program gave.
int connect_controller(Touchtest& t);

// The status line on text row 2: port, "Controller OK", version and ranges.
void show_status_line(Touchtest& t);

// The Reset command of the test loop: erases the indicator and "Controller OK", releases the
// port and returns Flow::reconnect for connect_controller to start afresh.
Flow reset_connection(Touchtest& t);

// Restores the start-up video mode, releases a hooked port; returns the exit status 0.
int quit_program(Touchtest& t);

}  // namespace touchtest
