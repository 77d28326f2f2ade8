#pragma once
// The window's title: the program, its ports and what is behind them, so that someone who
// started the program from a desktop menu sees which ports it looks at and, for a port that
// could not be opened, why: "touchtest: COM1 /dev/ttyUSB0: permission denied, COM2 controller".

#include <string>
#include <string_view>

#include "host/serial/port_table.h"

namespace host {

// com are COM1 and COM2's entries; failures the lines said about ports that came back absent
// ("COM1 /dev/ttyUSB0: permission denied; add yourself ..."), empty for a port that opened.
// Of a failure the title keeps the part before its first "; ", the advice being on stderr. A
// port played back from a capture is marked "(replay)".
std::string window_title(std::string_view program, const PortEntry (&com)[2],
                         const std::string (&failures)[2]);

}  // namespace host
