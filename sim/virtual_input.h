#pragma once
// Input devices in the simulation: each device made is kept with its description and every
// frame sent to it, with the virtual time it was sent at, for tests to read. Making one can
// be made to fail, as on a machine without uinput.

#include <memory>
#include <string>
#include <vector>

#include "platform/input/input_device.h"

namespace sim {

class VirtualInputs : public pc::InputDevices {
 public:
  struct Frame {
    int64_t time_us = 0;
    std::vector<pc::InputEvent> events;
  };
  struct Device {
    pc::InputDescription description;
    std::string node;
    std::vector<Frame> frames;
    bool closed = false;  // the program let it go
  };

  VirtualInputs();
  ~VirtualInputs() override;
  VirtualInputs(const VirtualInputs&) = delete;
  VirtualInputs& operator=(const VirtualInputs&) = delete;

  // From now on every device fails to be made, with this reason.
  void fail_with(std::string error);

  // The devices made so far, in order.
  const std::vector<Device>& devices() const;

  std::unique_ptr<pc::InputDevice> create(const pc::InputDescription& description,
                                          std::string& error) override;

  // Shared with the devices made, which may outlive this.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sim
