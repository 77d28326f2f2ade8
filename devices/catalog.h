#pragma once
// The device models by the names the port table uses for the host's built-in virtual ports.

#include <memory>
#include <string>
#include <string_view>

#include "devices/wire.h"

namespace devices {

// "controller": the touch controller, and "controller:" followed by a distortion (see
// parse_distortion in touch_controller.h) for a panel out of true; "mouse": a
// Microsoft-compatible serial mouse; "mouse-systems": a Mouse Systems mouse. nullptr for any
// other name, with the reason in `why`.
std::unique_ptr<Device> make_device(std::string_view name, std::string& why);
std::unique_ptr<Device> make_device(std::string_view name);

// Whether the name is one of the built-in devices' (a distortion is not checked here).
bool is_builtin_name(std::string_view name);

}  // namespace devices
