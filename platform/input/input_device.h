#pragma once
// An input device as a program makes one: its description (name, bus, properties, the event
// codes it sends, its absolute axes with their ranges and resolutions) and the frames of
// events it sends, each ending in SYN_REPORT.
//
// The host makes the device in the kernel through uinput (host/input); the
// simulation keeps what was sent for tests (sim/virtual_input.h); a recording writes
// it as text in evemu's format (platform/input/evemu_recording.h).
//
// The numbers are those of the kernel's input protocol (linux/input-event-codes.h), which
// every reader of evemu text and every evdev client knows them by.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pc {

// Event types.
inline constexpr uint16_t ev_syn = 0x00;
inline constexpr uint16_t ev_key = 0x01;
inline constexpr uint16_t ev_rel = 0x02;
inline constexpr uint16_t ev_abs = 0x03;

// Codes.
inline constexpr uint16_t syn_report = 0x00;
inline constexpr uint16_t btn_left = 0x110;
inline constexpr uint16_t btn_right = 0x111;
inline constexpr uint16_t btn_touch = 0x14a;
inline constexpr uint16_t rel_x = 0x00;
inline constexpr uint16_t rel_y = 0x01;
inline constexpr uint16_t abs_x = 0x00;
inline constexpr uint16_t abs_y = 0x01;
inline constexpr uint16_t abs_mt_slot = 0x2f;
inline constexpr uint16_t abs_mt_position_x = 0x35;
inline constexpr uint16_t abs_mt_position_y = 0x36;
inline constexpr uint16_t abs_mt_tracking_id = 0x39;

// Device properties.
inline constexpr uint16_t input_prop_pointer = 0x00;
inline constexpr uint16_t input_prop_direct = 0x01;

// The bus a serial device is on.
inline constexpr uint16_t bus_rs232 = 0x13;

struct InputEvent {
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
  bool operator==(const InputEvent&) const = default;
};

// An absolute axis: its range (both ends included), and its resolution in units per
// millimetre (0: unknown).
struct AbsAxis {
  uint16_t code = 0;
  int32_t minimum = 0;
  int32_t maximum = 0;
  int32_t fuzz = 0;
  int32_t flat = 0;
  int32_t resolution = 0;
};

struct EventCode {
  uint16_t type = 0;
  uint16_t code = 0;
};

struct InputDescription {
  std::string name;
  uint16_t bus = 0;
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint16_t version = 0;
  std::vector<uint16_t> properties;
  std::vector<EventCode> codes;  // keys and relative axes; EV_SYN is always there
  std::vector<AbsAxis> axes;     // absolute axes (their EV_ABS codes)
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // One frame: its events, the last of them SYN_REPORT, at time_us on the program's clock.
  // False when the device could not take it (the reason was said where the device says
  // things, once).
  virtual bool send(std::span<const InputEvent> frame, int64_t time_us) = 0;
  // Where clients find it (/dev/input/event5); empty for a device that has no node.
  virtual std::string node() const { return {}; }
  // Something a reader of the device's events should know from here on (the calibration
  // changed); a recording keeps it as a comment, a kernel device has nowhere to put it.
  virtual void note(const std::string& /*text*/) {}
};

class InputDevices {
 public:
  virtual ~InputDevices() = default;
  // A new device as described; nullptr with the reason in error.
  virtual std::unique_ptr<InputDevice> create(const InputDescription& description,
                                              std::string& error) = 0;
};

}  // namespace pc
