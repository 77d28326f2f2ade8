#pragma once
// The far end of a serial line, as a device attached to it sees it: the line settings the PC
// programmed, its DTR and RTS lines, bytes each way, and time. A device model never sleeps:
// it reacts to what the line tells it and schedules what it sends at absolute times.
//
// Three things drive device models through this seam: the simulation (virtual time), the
// host's built-in virtual ports (real time), and tools that put a model on a pseudo-terminal.

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/line_settings.h"

namespace devices {

using Micros = std::chrono::microseconds;  // time on the line's clock, from power-on
using namespace std::chrono_literals;

class Wire {
 public:
  virtual ~Wire() = default;

  virtual Micros now() const = 0;
  // The settings the PC's UART is programmed with, and its modem lines.
  virtual pc::LineSettings line_settings() const = 0;
  virtual bool dtr() const = 0;
  virtual bool rts() const = 0;
  // Whether line_settings() shows the character format the PC programmed (data bits, parity,
  // stop bits) or its speed alone: a pseudo-terminal keeps the speed but reads as 8N1
  // whatever was set.
  virtual bool carries_character_format() const { return true; }

  // Queues a byte toward the PC. It starts after the bytes queued before it, and not before
  // not_before; it arrives one character time (at the line settings in force) after it starts.
  virtual void send(uint8_t byte, Micros not_before = Micros{0}) = 0;
  // Runs fn at the given time on the line's clock (at once if that time has passed).
  virtual void call_at(Micros when, std::function<void()> fn) = 0;
  // Runs fn once `when` has passed, and before `leeway` more has: a wire that is woken for
  // other work in that span may run it then, so that the two cost one wake-up. For work whose
  // moment matters little (reading ahead); by default at when.
  virtual void call_within(Micros when, Micros /*leeway*/, std::function<void()> fn) {
    call_at(when, std::move(fn));
  }
  // The time at which the last queued byte will have arrived (now() if none is queued).
  virtual Micros send_queue_end() const = 0;
};

class Device {
 public:
  virtual ~Device() = default;

  // Called once when the device is attached, before any other call.
  virtual void connect(Wire& wire) { wire_ = &wire; }
  // The PC changed its line settings.
  virtual void line_settings_changed(const pc::LineSettings& /*settings*/) {}
  // The PC changed DTR or RTS.
  virtual void modem_lines_changed(bool /*dtr*/, bool /*rts*/) {}
  // A byte from the PC has arrived (its stop bit is over; now() is that time).
  virtual void received(uint8_t /*byte*/) {}

 protected:
  Wire* wire_ = nullptr;
};

}  // namespace devices
