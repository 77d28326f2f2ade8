#pragma once
// The kernel's input devices, made through uinput with libevdev: a device described by the
// program becomes /dev/input/eventN, and every frame sent to it reaches its clients (libinput,
// the X server, a compositor) as the kernel's events.

#include <functional>
#include <string>

#include "platform/input/input_device.h"

namespace host {

class UinputDevices : public pc::InputDevices {
 public:
  // path: the uinput node. say: where a later failure (a write that fails) is said, once per
  // device.
  explicit UinputDevices(std::string path = "/dev/uinput",
                         std::function<void(const std::string&)> say = {});

  // Whether a device can be made at all; false with the reason, in words a user can act on
  // (the module to load, the group to join), in error.
  bool available(std::string& error) const;

  std::unique_ptr<pc::InputDevice> create(const pc::InputDescription& description,
                                          std::string& error) override;

 private:
  std::string path_;
  std::function<void(const std::string&)> say_;
};

// Why the uinput node could not be opened for writing, from open()'s errno, with the fix.
std::string uinput_open_error(const std::string& path, int error_code);

}  // namespace host
