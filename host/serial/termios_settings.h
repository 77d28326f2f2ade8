#pragma once
// The line settings a program programs, as termios holds them: speed, data bits, parity and
// stop bits.

#include <termios.h>

#include "platform/line_settings.h"

namespace host {

// Sets the speed and the character format of tio; a speed termios has no code for is left
// as it was. The other flags are untouched.
void encode_line_settings(const pc::LineSettings& settings, termios& tio);
// The settings tio holds (baud 0 for a speed outside the table).
pc::LineSettings decode_line_settings(const termios& tio);

}  // namespace host
