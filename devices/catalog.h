#pragma once
// The device models by the names the port table uses for the host's built-in virtual ports.

#include <memory>
#include <string_view>

#include "devices/wire.h"

namespace devices {

// "controller": the touch controller; "mouse": a Microsoft-compatible serial mouse;
// "mouse-systems": a Mouse Systems mouse. nullptr for any other name.
std::unique_ptr<Device> make_device(std::string_view name);

}  // namespace devices
