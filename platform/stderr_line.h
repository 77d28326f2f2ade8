#pragma once
// The programs' lines on standard error. Each is "<program>: <line>", the program's name from
// its invocation; a line about a port names the port and what is behind it first:
//
//   touchtest: COM1 /dev/ttyUSB0: permission denied; add yourself to the dialout group ...
//   touchtest: COM2 replay:session.cap: line 7: tx wants one byte in hex, e.g. 0B
//   touchtest: screen saved to /home/ann/screen-0001.png

#include <string>
#include <string_view>

namespace pc {

// Writes "<program>: <line>\n" to stderr in one write, so that lines said by two threads do
// not interleave.
void say_on_stderr(std::string_view line);

// "COM1 /dev/ttyUSB0: reason": a line about a port, its label and the device or file behind it.
std::string port_line(std::string_view port, std::string_view device, std::string_view reason);

}  // namespace pc
