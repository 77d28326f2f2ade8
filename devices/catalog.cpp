#include "devices/catalog.h"

#include "devices/serial_mouse.h"
#include "devices/touch_controller.h"

namespace devices {

namespace {
constexpr std::string_view distorted_controller = "controller:";
}

bool is_builtin_name(std::string_view name) {
  return name == "controller" || name == "mouse" || name == "mouse-systems" ||
         name.starts_with(distorted_controller);
}

std::unique_ptr<Device> make_device(std::string_view name, std::string& why) {
  if (name == "controller") return std::make_unique<TouchController>();
  if (name.starts_with(distorted_controller)) {
    TouchController::Settings settings;
    if (!parse_distortion(name.substr(distorted_controller.size()), settings.distortion, why))
      return nullptr;
    return std::make_unique<TouchController>(settings);
  }
  if (name == "mouse") return std::make_unique<SerialMouse>();
  if (name == "mouse-systems") {
    return std::make_unique<SerialMouse>(
        SerialMouse::Settings{.kind = SerialMouse::Kind::mouse_systems});
  }
  why = "no such built-in device";
  return nullptr;
}

std::unique_ptr<Device> make_device(std::string_view name) {
  std::string why;
  return make_device(name, why);
}

}  // namespace devices
