/*
 * Turns the serial reports of the link's port into touch events, at most one per call of next(). A
 * waiting `back` goes first, then the loss of the line, and only then is a byte taken from the
 * ring. The countdown and down_ carry a touch from one call to the next; a loss or a new
 * identification resets both.
 */
#include "controller/serial_touch_source.h"

#include <cstdio>

#include "controller/report_decoder.h"
#include "controller/serial_port.h"

namespace controller {

namespace {

// The kernel's bus number of a serial device (BUS_RS232).
constexpr uint16_t bus_rs232 = 0x13;

}  // namespace

void SerialTouchSource::identified(const Identity& id) {
  // Tested before lost_ is cleared below, so a first identification queues no `back`.
  if (lost_) pending_ = TouchEvent{TouchKind::back, link_.pc.clock.now_us(), 0, 0, 0};
  id_ = id;
  lost_ = false;
  forget_touches();
}

TouchIdentity SerialTouchSource::identity() const {
  TouchIdentity identity;
  char version[32];
  std::snprintf(version, sizeof version, "%d.%02d", id_.version_major, id_.version_minor);
  identity.name = std::string("touch controller ") + version;
  identity.node = id_.port == pc::com2 ? "COM2" : "COM1";
  identity.bus = bus_rs232;
  identity.version_major = id_.version_major;
  identity.version_minor = id_.version_minor;
  return identity;
}

TouchAxes SerialTouchSource::axes() const {
  TouchAxes axes;
  // The range counts positions: 1024 gives a highest coordinate of 1023.
  axes.x_max = id_.x_range - 1;
  axes.y_max = id_.y_range - 1;
  return axes;
}

bool SerialTouchSource::waiting() const {
  return pending_.has_value() || !ring_empty(link_);
}

void SerialTouchSource::forget_touches() {
  countdown_ = touch_armed;
  down_ = false;
}

bool SerialTouchSource::next(TouchEvent& event) {
  if (pending_) {
    event = *pending_;
    pending_.reset();
    return true;
  }
  // The loss is told once; after that nothing is read until identified() clears lost_.
  if (lost_) return false;
  if (link_.port.hooked && link_.pc.port(link_.port_index).lost()) {
    const int64_t now = link_.pc.clock.now_us();
    // The touch under way goes with the line.
    lost_ = true;
    forget_touches();
    event = {TouchKind::lost, now, 0, 0, 0};
    return true;
  }

  int16_t x = 0;
  int16_t y = 0;
  const ReportKind kind = read_report(link_, x, y);
  // The report's time: its last byte has just been taken (a relative report's, waited for).
  const int64_t now = link_.pc.clock.now_us();
  if (kind == report_relative) {
    event = {TouchKind::relative, now, 0, link_.decoder.rel_dx, link_.decoder.rel_dy};
    return true;
  }
  // False does not mean an empty ring: the byte taken may be one part of a report.
  if (!is_touch_report(kind)) return false;
  if (is_touch_sample(kind)) last_sample_us_ = now;
  // Read before count_touch, which arms the countdown again on the end report.
  const bool under_way = touch_under_way();
  switch (count_touch(countdown_, kind)) {
    case TouchStep::start:
      down_ = true;
      event = {TouchKind::down, now, 0, x, y};
      return true;
    case TouchStep::continuation:
      event = {down_ ? TouchKind::move : TouchKind::down, now, 0, x, y};
      down_ = true;
      return true;
    case TouchStep::end:
      down_ = false;
      // One passed-over sample (countdown 1) is enough for an `up`; an end report with none before
      // it is dropped.
      if (!under_way) return false;
      event = {TouchKind::up, now, 0, x, y};
      return true;
    case TouchStep::none:
      return false;
  }
  return false;
}

}  // namespace controller
