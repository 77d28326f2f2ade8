#pragma once
// The PC's sense of time: the BIOS wait service, the timer tick and its count, and the
// processor's own speed for busy loops.

#include <cstdint>

namespace pc {

// The timer tick interrupt (08h, IRQ0), 18.2 times a second: 1193182 / 65536 Hz.
inline constexpr double ticks_per_second = 1193182.0 / 65536.0;

using TickHook = void (*)(void* context);

class Clock {
 public:
  virtual ~Clock() = default;

  // INT 15h function 86h: busy for the whole time; received bytes keep arriving meanwhile.
  virtual void wait_ms(uint32_t ms) = 0;

  // The BIOS tick count (the double word at 0040:006Ch): ticks since midnight, reset to 0
  // after 1800B0h ticks.
  virtual uint32_t ticks() = 0;

  // A hook on the timer tick: called at every tick after the BIOS has counted it, with
  // interrupts disabled, until replaced or removed (nullptr). At most one hook at a time.
  virtual void set_tick_hook(TickHook hook, void* context) = 0;

  // The tight count-down loop of a busy-wait delay, run for this many iterations. Its speed is
  // the machine's; a program that needs a known time calibrates it against the tick.
  virtual void spin(uint32_t iterations) = 0;

  // Monotonic microseconds since the machine started, for bounds that are counted in time.
  virtual int64_t now_us() = 0;
};

}  // namespace pc
