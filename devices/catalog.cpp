#include "devices/catalog.h"

#include "devices/serial_mouse.h"
#include "devices/touch_controller.h"

namespace devices {

std::unique_ptr<Device> make_device(std::string_view name) {
  if (name == "controller") return std::make_unique<TouchController>();
  if (name == "mouse") return std::make_unique<SerialMouse>();
  if (name == "mouse-systems") {
    return std::make_unique<SerialMouse>(
        SerialMouse::Settings{.kind = SerialMouse::Kind::mouse_systems});
  }
  return nullptr;
}

}  // namespace devices
