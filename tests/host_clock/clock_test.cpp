// The host clock: the BIOS tick count from the time of day, and the timer tick hook.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "host/program/host_clock.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::hours;
using std::chrono::microseconds;

TEST(HostClock, TicksCountFromMidnightAndWrapAfterADay) {
  struct Row {
    const char* what;
    microseconds since_midnight;
    microseconds elapsed;
    uint32_t ticks;
  };
  const Row rows[] = {
      {"at midnight", 0us, 0us, 0},
      {"one second in: 18.2 ticks", 0us, 1s, 18},
      {"started at one o'clock", hours(1), 0us, 65543},
      {"one microsecond before tick 1800B0h", 0us, 86399853031us, 0x1800AF},
      {"tick 1800B0h is 0 again", 86399853000us, 32us, 0},
      {"an hour into the next day", hours(23), hours(2), 65546},
  };
  for (const Row& row : rows)
    EXPECT_EQ(host::ticks_at(row.since_midnight, row.elapsed), row.ticks) << row.what;
}

struct Seen {
  host::HostClock* clock = nullptr;
  std::vector<uint32_t> ticks;  // written by the hook, under the interrupt lock
  std::atomic<int> calls{0};
};

void record_tick(void* context) {
  auto* seen = static_cast<Seen*>(context);
  seen->ticks.push_back(seen->clock->ticks());
  ++seen->calls;
}

bool calls_reach(const Seen& seen, int count) {
  return host_harness::wait_until([&] { return seen.calls >= count; });
}

// Waits for the tick count to move on by n: n ticks in which a hook would have run.
bool ticks_pass(host::HostClock& clock, uint32_t n) {
  const uint32_t from = clock.ticks();
  return host_harness::wait_until([&] { return clock.ticks() - from >= n; });
}

TEST(HostClock, TickHookRunsWithInterruptsDisabledUntilRemoved) {
  host::NoScreen window;  // a console program's: no window
  host::HostInterruptLock interrupts;
  host::HostClock clock(window, interrupts);
  Seen seen;
  seen.clock = &clock;
  const uint32_t before = clock.ticks();

  clock.set_tick_hook(record_tick, &seen);
  ASSERT_TRUE(calls_reach(seen, 3));

  {
    // No tick runs while the program has interrupts disabled; the ticks it missed come after.
    pc::InterruptsDisabled disabled(interrupts);
    const int calls = seen.calls;
    ASSERT_TRUE(ticks_pass(clock, 5));
    EXPECT_EQ(seen.calls, calls);
    for (size_t i = 0; i < seen.ticks.size(); ++i) {
      EXPECT_GE(seen.ticks[i], i == 0 ? before + 1 : seen.ticks[i - 1])
          << "the hook runs after the count moved on";
    }
  }
  EXPECT_TRUE(calls_reach(seen, seen.calls + 1));

  clock.set_tick_hook(nullptr, nullptr);
  const int calls = seen.calls;
  ASSERT_TRUE(ticks_pass(clock, 4));
  EXPECT_EQ(seen.calls, calls) << "no call after the hook was removed";
}

}  // namespace
