#pragma once
// evemu's text format (version 1.3), which evemu-device, evemu-play and libinput's tools read:
// the device as comment lines, N: (name), I: (bus, vendor, product, version in hex), P:
// (property bits), B: (for each event type, the bits of its codes, eight bytes a line), A:
// (each absolute axis: code, minimum, maximum, fuzz, flat, resolution); then one line per
// event, "E: <seconds>.<microseconds> <type> <code> <value>", with its name in a comment.

#include <cstdint>
#include <string>

#include "platform/input/input_device.h"

namespace pc {

// The first line of every recording; a file that starts with "# EVEMU " is one.
inline constexpr const char* evemu_format_line = "# EVEMU 1.3";

// The description lines, up to and including the banner before the events.
std::string evemu_description(const InputDescription& description);

// One event's line at time_us since the recording began. previous_report_us is the time of the
// last SYN_REPORT written (-1 before the first); a SYN_REPORT's comment says how long after it
// came, and it is updated.
std::string evemu_event_line(const InputEvent& event, int64_t time_us, int64_t& previous_report_us);

// "ABS_MT_POSITION_X", "BTN_TOUCH", ...; for codes the programs do not send, the number.
std::string event_type_name(uint16_t type);
std::string event_code_name(uint16_t type, uint16_t code);

}  // namespace pc
