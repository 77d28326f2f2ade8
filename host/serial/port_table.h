#pragma once
// What the BIOS data area told the original program: which COM ports exist. PC_COM1 and
// PC_COM2 name what is attached: a device path, "controller" (the built-in virtual touch
// controller; "controller:rotate=3,noise=2" is one whose panel is out of true, see
// devices/touch_controller.h), "mouse" or "mouse-systems" (a built-in virtual serial mouse),
// "replay:FILE" (a capture played back, see replay_port.h), or empty for no port. Unset,
// COM1 is /dev/ttyS0 and COM2 /dev/ttyS1.

#include <functional>
#include <memory>
#include <string>

#include "host/serial/program_wait.h"
#include "platform/serial.h"

namespace host {

struct PortEntry {
  enum class Kind { none, device, builtin, replay };
  Kind kind = Kind::none;
  std::string name;  // the device path, the built-in device's name, or the capture file
};

// The port table entry for COM1 (index 0) or COM2 (index 1), from the environment.
PortEntry port_entry(int index);

// The entry that a value of PC_COM1 or PC_COM2 (or of --com1, --com2) names; nullptr is an
// unset variable, which gives the port's default device.
PortEntry port_entry_of(int index, const char* value);

// For a value that is no keyword but differs from one only in case or by one letter (one
// changed, added or left out), the hint `did you mean "controller"?`; empty otherwise. A value
// that names an existing file gets no hint.
std::string keyword_hint(const std::string& value);

// Opens what the entry names. Never fails: a port that cannot be opened, or that is the
// machine's active system console, comes back absent (present() false) after one line said
// naming the device and the reason. wake is called from the line's reader thread after
// received bytes were handed to the receive handler, so that an idle program wakes up. say
// says the port's lines, now and later from the reader thread; by default on stderr. stop
// ends the reading of a capture to replay early (the program is asked to end). A device, and
// the wire of a built-in port or a replay, joins program_wait, when given (program_wait.h).
using SayLine = std::function<void(const std::string&)>;
std::unique_ptr<pc::SerialLine> open_port(int index, const PortEntry& entry,
                                          pc::InterruptLock& interrupts, std::function<void()> wake,
                                          SayLine say = {}, const std::function<bool()>& stop = {},
                                          ProgramWait* program_wait = nullptr);

}  // namespace host
