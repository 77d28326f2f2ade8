#pragma once
// The host's interrupt flag: held by the serial reader threads and the timer thread while
// they run the program's handlers, and taken by the program to disable interrupts.
//
// It is held for very short stretches (one test-and-take of the receive ring, one call of a
// receive handler), once for every byte, so it is a spin lock: one atomic exchange to take,
// one store to give back. A holder that was scheduled out is waited for with yields rather
// than spins.

#include <atomic>
#include <thread>

#include "platform/serial.h"

namespace host {

class HostInterruptLock final : public pc::InterruptLock {
 public:
  void disable() override { lock(); }
  void enable() override { unlock(); }

  // For std::lock_guard.
  void lock() {
    int spins = 0;
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins < 100) {
          pause();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<bool> held_{false};
};

}  // namespace host
