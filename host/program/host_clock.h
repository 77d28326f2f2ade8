#pragma once
// The host's clock: the monotonic clock, counted in BIOS ticks from the local time of day at
// start-up as the BIOS counts from the real-time clock at boot.
//
// wait_ms sleeps in short slices and keeps the window pumped: the original is busy for the
// whole time, but received bytes arrive on reader threads meanwhile, so sleeping is the same
// to the program. The tick hook runs on a timer thread at every tick boundary, holding the
// interrupt lock as the timer interrupt runs with interrupts disabled.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "host/program/screen.h"
#include "host/serial/interrupts.h"
#include "platform/clock.h"

namespace host {

// The BIOS resets its tick count after this many ticks: one day.
inline constexpr uint32_t ticks_per_day = 0x1800B0;

// The tick count at `elapsed` after a start at `since_midnight` of local time: the ticks of the
// whole time since midnight, modulo one day's worth.
uint32_t ticks_at(std::chrono::microseconds since_midnight, std::chrono::microseconds elapsed);

class HostClock : public pc::Clock {
 public:
  HostClock(Screen& window, HostInterruptLock& interrupts);
  ~HostClock() override;
  HostClock(const HostClock&) = delete;
  HostClock& operator=(const HostClock&) = delete;

  void wait_ms(uint32_t ms) override;
  uint32_t ticks() override;
  void set_tick_hook(pc::TickHook hook, void* context) override;
  void spin(uint32_t iterations) override;
  int64_t now_us() override;

 private:
  using Steady = std::chrono::steady_clock;

  int64_t total_ticks(Steady::time_point when) const;
  Steady::time_point tick_start(int64_t tick) const;
  void run_timer();

  Screen& window_;
  HostInterruptLock& interrupts_;
  const Steady::time_point start_;
  const std::chrono::microseconds since_midnight_;  // local time of day at start_

  // The hook, changed by the program and called by the timer thread. Recursive, so that a
  // hook may remove itself.
  std::recursive_mutex hook_mutex_;
  pc::TickHook hook_ = nullptr;
  void* hook_context_ = nullptr;

  std::mutex timer_mutex_;
  std::condition_variable timer_stop_;
  bool stopping_ = false;
  std::thread timer_;  // started with the first hook
};

}  // namespace host
