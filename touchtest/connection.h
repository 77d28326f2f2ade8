#pragma once
// The spine of touchtest: the search for the controller on COM1 and COM2, the identification
// handshake, the status line, the error screen, reconnection and the way out.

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

// How long the handshake waits for the controller's 09h after DTR and RTS come on.
inline constexpr uint32_t wait_for_ready_ms = 2000;

}  // namespace touchtest
