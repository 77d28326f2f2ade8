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
// not interleave. Control characters in the line (from a file's or a device's name) are
// written as escapes (printable()), so that a name can neither break the line nor drive the
// terminal. A write that fails (stderr closed, its reader gone) is lost quietly.
void say_on_stderr(std::string_view line);

// The text with every control character (00h to 1Fh, 7Fh) as an escape: \n, \r, \t, else
// \xHH. Other bytes, UTF-8 included, stay as they are.
std::string printable(std::string_view text);

// "COM1 /dev/ttyUSB0: reason": a line about a port, its label and the device or file behind it.
std::string port_line(std::string_view port, std::string_view device, std::string_view reason);

}  // namespace pc
