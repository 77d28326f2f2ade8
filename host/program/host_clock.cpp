/*
 * Turns monotonic time since construction into a tick count that begins at the local time of day,
 * and calls a hook at each tick boundary. The wall clock is read once, so later changes to it do
 * not move the count. The program's calls pump the window, except spin and set_tick_hook; the
 * timer thread never does. That thread works on the unwrapped count, and only the value given to
 * callers wraps at a day.
 */
#include "host/program/host_clock.h"

#include <algorithm>
#include <ctime>

namespace host {
namespace {

using std::chrono::microseconds;

// The timer runs at 1193182 / 65536 Hz: tick k starts at k * 65536 / 1193182 seconds.
constexpr int64_t timer_hz_numerator = 1193182;
constexpr int64_t us_per_tick_numerator = int64_t{65536} * 1000000;

int64_t ticks_in(microseconds time) {
  // In 64 bits the product would overflow after about 89 days.
  return static_cast<int64_t>(static_cast<__int128>(time.count()) * timer_hz_numerator /
                              us_per_tick_numerator);
}

microseconds local_time_of_day() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // A leap second (60) counts as 59, so 23:59:60 stays within the day.
  const int64_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
  return microseconds(seconds * 1000000 + now.tv_nsec / 1000);
}

// Ticks that a held-up timer thread still owes are run at once, up to a second's worth; a
// longer stop (a suspended machine) is not made up.
constexpr int64_t most_ticks_made_up = 18;

}  // namespace

uint32_t ticks_at(microseconds since_midnight, microseconds elapsed) {
  // The wrap comes slightly before midnight: 86400 s is 1573042 ticks, which gives 2.
  return static_cast<uint32_t>(ticks_in(since_midnight + elapsed) % ticks_per_day);
}

HostClock::HostClock(Screen& window, HostInterruptLock& interrupts)
    : window_(window),
      interrupts_(interrupts),
      start_(Steady::now()),
      since_midnight_(local_time_of_day()) {}

HostClock::~HostClock() {
  {
    std::lock_guard lock(timer_mutex_);
    stopping_ = true;
  }
  timer_stop_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void HostClock::wait_ms(uint32_t ms) {
  const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(ms);
  for (;;) {
    window_.pump();
    const Steady::duration left = deadline - Steady::now();
    if (left <= Steady::duration::zero()) return;
    // With less than a millisecond left this is 0, and the rest is slept exactly instead of waited
    // for in the window.
    const auto whole_ms = std::chrono::floor<std::chrono::milliseconds>(left);
    if (window_.is_open() && whole_ms.count() > 0)
      window_.wait(static_cast<uint32_t>(std::min<int64_t>(whole_ms.count(), 10)));
    else
      std::this_thread::sleep_for(std::min<Steady::duration>(left, std::chrono::milliseconds(10)));
  }
}

int64_t HostClock::total_ticks(Steady::time_point when) const {
  return ticks_in(since_midnight_ + std::chrono::duration_cast<microseconds>(when - start_));
}

HostClock::Steady::time_point HostClock::tick_start(int64_t tick) const {
  // The first whole microsecond at which the count has reached tick.
  const auto since_midnight_us = static_cast<int64_t>(
      (static_cast<__int128>(tick) * us_per_tick_numerator + timer_hz_numerator - 1) /
      timer_hz_numerator);
  // Rounded up so that total_ticks has reached the tick at this time: tick 1 is at 54926 us, while
  // 54925 us still counts 0.
  return start_ + microseconds(since_midnight_us) - since_midnight_;
}

uint32_t HostClock::ticks() {
  window_.pump();
  return static_cast<uint32_t>(total_ticks(Steady::now()) % ticks_per_day);
}

void HostClock::set_tick_hook(pc::TickHook hook, void* context) {
  {
    std::lock_guard lock(hook_mutex_);
    hook_ = hook;
    hook_context_ = context;
  }
  if (hook && !timer_.joinable()) timer_ = std::thread(&HostClock::run_timer, this);
}

void HostClock::run_timer() {
  std::unique_lock lock(timer_mutex_);
  int64_t counted = total_ticks(Steady::now());
  while (!stopping_) {
    if (timer_stop_.wait_until(lock, tick_start(counted + 1), [this] { return stopping_; })) break;
    const int64_t now = total_ticks(Steady::now());
    if (now <= counted) continue;
    // 30 ticks behind runs the hook 18 times; the other 12 are dropped, as counted jumps to now.
    int64_t due = std::min(now - counted, most_ticks_made_up);
    counted = now;
    lock.unlock();
    for (; due > 0; --due) {
      // The timer interrupt: after the count has moved on, with interrupts disabled.
      std::lock_guard interrupts(interrupts_);
      // Taken after the interrupt lock, so a thread holding that lock can change the hook without
      // deadlock.
      std::lock_guard hook(hook_mutex_);
      if (hook_) hook_(hook_context_);
    }
    lock.lock();
  }
}

void HostClock::spin(uint32_t iterations) {
  // volatile keeps the compiler from removing the empty loop.
  volatile uint32_t count = iterations;
  while (count != 0) count = count - 1;
}

int64_t HostClock::now_us() {
  window_.pump();
  return std::chrono::duration_cast<microseconds>(Steady::now() - start_).count();
}

}  // namespace host
