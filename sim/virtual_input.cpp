/*
 * Keeps a record of the input devices a program makes and of what it sends them. create() adds a
 * record to the shared State and hands out a VirtualDevice that knows its record only by index;
 * send() appends frames there and the destructor marks the record closed. The State is held by
 * shared_ptr on both sides, so a device can still write to its record after the VirtualInputs is
 * gone.
 */
#include "sim/virtual_input.h"

namespace sim {

struct VirtualInputs::State {
  std::vector<Device> devices;
  std::string failure;
};

namespace {

// A device that keeps its frames in the state it was made from, which outlives it.
class VirtualDevice : public pc::InputDevice {
 public:
  VirtualDevice(std::shared_ptr<VirtualInputs::State> state, size_t index)
      : state_(std::move(state)), index_(index) {}
  ~VirtualDevice() override;
  bool send(std::span<const pc::InputEvent> frame, int64_t time_us) override;
  std::string node() const override;

 private:
  std::shared_ptr<VirtualInputs::State> state_;
  // An index and not a pointer, because the vector may move its records when another device is
  // made.
  size_t index_;
};

}  // namespace

VirtualDevice::~VirtualDevice() {
  state_->devices[index_].closed = true;
}

bool VirtualDevice::send(std::span<const pc::InputEvent> frame, int64_t time_us) {
  state_->devices[index_].frames.push_back({time_us, {frame.begin(), frame.end()}});
  return true;
}

std::string VirtualDevice::node() const {
  return state_->devices[index_].node;
}

VirtualInputs::VirtualInputs() : state_(std::make_shared<State>()) {}
VirtualInputs::~VirtualInputs() = default;

void VirtualInputs::fail_with(std::string error) {
  state_->failure = std::move(error);
}

const std::vector<VirtualInputs::Device>& VirtualInputs::devices() const {
  return state_->devices;
}

std::unique_ptr<pc::InputDevice> VirtualInputs::create(const pc::InputDescription& description,
                                                       std::string& error) {
  // An empty reason means that making devices works, so a failure must be given some text.
  if (!state_->failure.empty()) {
    error = state_->failure;
    return nullptr;
  }
  Device device;
  device.description = description;
  // Numbered after the machine's own few devices, as on a desktop.
  device.node = "/dev/input/event" + std::to_string(state_->devices.size() + 5);
  // The node was numbered from the size before this push: the first device has index 0 and is
  // event5, the second has index 1 and is event6.
  state_->devices.push_back(std::move(device));
  return std::make_unique<VirtualDevice>(state_, state_->devices.size() - 1);
}

}  // namespace sim
