#pragma once
// A port of the port table that plays a capture back: "replay:FILE".

#include <functional>
#include <memory>
#include <string>

#include "host/serial/program_wait.h"
#include "platform/serial.h"

namespace host {

// The port for "replay:FILE" on COM1 (index 0) or COM2: what that port (or the only port in
// the capture) received, through a built-in port with the recorded device on its far end. A
// file that cannot be read or is no capture gives an absent port, after one line said by say
// (by default on stderr). wake is as for open_port. stop, asked between blocks of the file,
// ends the reading early (the program is asked to end): the port is then absent, and nothing
// is said. The port's wire joins program_wait, when given (builtin_port.h).
std::unique_ptr<pc::SerialLine> open_replay_port(
    int index, const std::string& path, pc::InterruptLock& interrupts, std::function<void()> wake,
    const std::function<void(const std::string&)>& say = {}, const std::function<bool()>& stop = {},
    ProgramWait* program_wait = nullptr);

}  // namespace host
