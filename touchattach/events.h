#pragma once
// Reports to input events.
//
// A touch: its first sample report is passed over, as on the bench; the second sends
// BTN_TOUCH 1 with a new tracking id and the position; each later one the position, when it
// moved; the release report BTN_TOUCH 0 and tracking id -1. Every frame ends in SYN_REPORT.
// A release is sent whatever ends the touch: the release report, silence longer than
// --release-after, the line lost, the program's end.

#include <cstdint>

#include "controller/touch_source.h"
#include "platform/input/input_device.h"
#include "touchattach/touchattach.h"

namespace touchattach {

// The devices as made: the touch screen, sized by the ranges and the panel's size; the
// pointer for relative reports.
pc::InputDescription touch_screen_description(const Options& options, const Ranges& ranges);
pc::InputDescription pointer_description(const Options& options);

// The resolution in units per millimetre of an axis of `range` units over `mm` (0: unknown).
int32_t resolution(int32_t range, double mm);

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
