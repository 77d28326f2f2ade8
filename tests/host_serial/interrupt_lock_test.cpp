// The host's interrupt lock: the program's thread (the one that made it) and interrupt threads
// never hold it at once, however hard they contend.

#include "host/serial/interrupts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(HostInterruptLock, TheProgramAndTheInterruptsExcludeEachOther) {
  host::HostInterruptLock interrupts;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  long long counted = 0;  // plain: written only with the lock held
  constexpr int rounds = 40000;
  auto hold = [&] {
    if (inside.fetch_add(1) != 0) ++overlaps;
    ++counted;
    inside.fetch_sub(1);
  };
  std::atomic<bool> go{false};
  std::vector<std::thread> interrupt_threads;
  for (int t = 0; t < 2; ++t) {
    interrupt_threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < rounds / 4; ++i) {
        std::lock_guard lock(interrupts);
        hold();
      }
    });
  }
  go = true;
  for (int i = 0; i < rounds; ++i) {
    interrupts.disable();
    hold();
    interrupts.enable();
  }
  for (auto& t : interrupt_threads) t.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(counted, rounds + 2 * (rounds / 4));
}

}  // namespace
