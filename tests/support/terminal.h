#pragma once
// A pseudo-terminal for a program to run on, or to be named as its port: the test holds both
// ends, reads what the program wrote and looks at the settings it left.

#include <termios.h>

#include <chrono>
#include <string>

#include "tests/support/wait.h"

namespace host_harness {

// Waits up to the deadline for something to read on fd (a terminal's master, a pipe), then
// reads until nothing has come for a moment; returns what came.
std::string read_next(int fd, std::chrono::milliseconds deadline = default_deadline);

struct Terminal {
  int master = -1;
  int slave = -1;
  std::string name;    // the slave's path; empty when no pseudo-terminal could be made
  std::string output;  // what the program wrote on it so far

  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads the program's output until it holds text, or the time is up.
  bool wait_for(const std::string& text, std::chrono::milliseconds deadline = default_deadline);
  // Reads what arrives until nothing has come for `quiet`; returns it (also added to output).
  std::string read_until_quiet(std::chrono::milliseconds quiet);
  // Waits up to the deadline for the program to write, then reads until it has been quiet for a
  // moment; returns what came (also added to output).
  std::string read_next(std::chrono::milliseconds deadline = default_deadline);

  termios settings() const;
  // Settings no program chooses by itself, to see that a program puts a port back as it found
  // it: 4800 baud, 7 data bits, even parity, 2 stop bits.
  bool set_unusual_settings() const;
};

}  // namespace host_harness
