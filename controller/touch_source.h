#pragma once
// A source of touches, as the programs that take touches from a touch screen see it: the
// coordinates it reports and what it knows of the device, then touches going down, moving and
// going up, each with its time and its contact, and the device lost and back. touchcal's
// points and touchattach's input events are taken through it, so that they do not depend on
// what kind of screen reports the touches.
//
// The serial controller is one source (serial_touch_source.h): its touch reports counted by
// the touch rule, the time of each the arrival of its last byte. An evdev device, live or
// recorded, is another: its contacts from the kernel's slots, timed by the kernel.
//
// A source never waits: next() takes what has come, and a program waits for more in its own
// wait, as it waits for keys.

#include <cstdint>
#include <string>

namespace controller {

// What a source knows of its device. Numbers it does not know are 0, texts empty.
struct TouchIdentity {
  std::string name;  // as a user knows it: "touch controller 2.35", an evdev device's name
  std::string node;  // where it is: "COM1", "/dev/input/event5", a recording's path
  uint16_t bus = 0;  // the kernel's input_id: BUS_RS232 for a serial controller
  uint16_t vendor = 0;
  uint16_t product = 0;
  int16_t version_major = 0;  // the firmware's version, where the device says it
  int16_t version_minor = 0;
};

// The coordinates a source reports: x from x_min to x_max and y from y_min to y_max, both ends
// included; the resolution in units per millimetre of each axis, 0 when the device does not
// say (then only a panel size given by the user makes millimetres).
struct TouchAxes {
  int32_t x_min = 0;
  int32_t x_max = 0;
  int32_t y_min = 0;
  int32_t y_max = 0;
  int32_t x_resolution = 0;
  int32_t y_resolution = 0;
  int contacts = 1;  // how many touches it reports at once
};

enum class TouchKind : uint8_t {
  down,  // a contact touched at (x, y)
  move,  // a contact that is down moved to (x, y)
  // A contact lifted. On a source that passes over the first sample of a touch it also ends a
  // touch whose touch-down has not come yet (no down came for it): a touch too short to count.
  up,
  relative,  // the device's own pointer moved by (x, y): a serial controller's mouse reports
  // The device went away: every contact is gone, with no up of its own (a finger may still be
  // on the panel; nothing of the touch after this is known).
  lost,
  back,  // the device is there again, identified anew (identity() and axes() may differ)
};

struct TouchEvent {
  TouchKind kind = TouchKind::down;
  int64_t time_us = 0;  // when the sample was taken, on the program's clock
  int32_t contact = 0;  // which contact: 0 on a source of one; a tracking id on evdev
  int32_t x = 0;
  int32_t y = 0;
};

class TouchSource {
 public:
  virtual ~TouchSource() = default;

  virtual TouchIdentity identity() const = 0;
  virtual TouchAxes axes() const = 0;

  // Takes the next piece of what has come (on the serial controller: one byte of the stream)
  // and gives the event it completed, if any. False when it completed none; more may be
  // waiting: see waiting().
  virtual bool next(TouchEvent& event) = 0;
  // Something has come that next() has not taken yet.
  virtual bool waiting() const = 0;

  // A touch has begun and not ended (also one whose touch-down has not come yet), and when
  // its latest sample came: a program that ends touches gone silent looks at both.
  virtual bool touch_under_way() const = 0;
  virtual int64_t last_sample_us() const = 0;
  // Forgets the touches under way, as if they had lifted, without an event: the program has
  // ended them itself (gone silent, a screen cleared), and what comes next is a new touch.
  virtual void forget_touches() = 0;
};

}  // namespace controller
