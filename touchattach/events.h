#pragma once
// Reports to input events.
//
// A touch: its first sample report is passed over, as on the bench; the second sends
// BTN_TOUCH 1 with a new tracking id and the position; each later one the position, when it
// moved; the release report BTN_TOUCH 0 and tracking id -1. Every frame ends in SYN_REPORT.
// A release is sent whatever ends the touch: the release report, silence longer than
// --release-after, the line lost, the program's end.

#include <cstdint>
#include <optional>

#include "controller/touch_source.h"
#include "platform/input/input_device.h"
#include "touchattach/touchattach.h"

namespace touchattach {

// The devices as made: the touch screen, its axes sized by the ranges and the panel's size and
// kept in a.axes for the positions sent (a side whose size cannot be given is said); the
// pointer for relative reports.
pc::InputDescription touch_screen_description(Attach& a);
pc::InputDescription pointer_description(const Options& options);

// The axis for a controller range of `range` units over a side of `mm` millimetres, so that the
// desktop reads the side as given: the axis's span over its resolution, counted from the first
// unit to the last (libinput) or by its units (evdev), is within 0.5 % of it. The controller's
// own units when a whole resolution gives that; else an axis as long as the side needs, at the
// lowest whole resolution that gives every controller position a unit of its own. nullopt when
// no axis the kernel holds gives it (a side of less than range / 2^31 mm, or of more than 2^31
// mm). mm 0: the side's size is not known, the controller's own units without a resolution.
std::optional<Axis> axis_for(int32_t range, double mm);

// Where a raw position is sent: calibrated, rounded, and held to the axis.
void map_position(const Attach& a, int32_t raw_x, int32_t raw_y, int32_t& x, int32_t& y);

// A touch going down, moving or lifting, or the pointer moving, as the touch source gives it
// (the source's loss and return are the program's flow: run.cpp).
void touch_event(Attach& a, const controller::TouchEvent& event);
// Releases a touch whose reports stopped longer ago than --release-after; re-arms a touch
// that had only its first sample.
void release_if_silent(Attach& a, controller::TouchSource& source, int64_t now_us);
// When release_if_silent will have something to do; -1: nothing pending.
int64_t silence_deadline_us(const Attach& a, const controller::TouchSource& source);
// Ends the touch in progress, if any (the line was lost, the program ends).
void end_touch(Attach& a, controller::TouchSource& source, int64_t now_us);

}  // namespace touchattach
