#pragma once
// The host's interrupt flag: taken by the program to disable interrupts, and held by the
// serial reader threads and the timer thread while they run the program's handlers.
//
// The program takes it around every byte it takes from the receive ring, millions of times a
// second when it drains a full ring; the interrupts take it a few hundred times a second. So
// the program's side is made cheap and the interrupts' side pays: the program, on the thread
// that made the lock, says it holds the flag with a plain store and then looks whether an
// interrupt holds it, with no atomic exchange and no fence between the two. An interrupt says
// so in turn, and then has every thread of the process pass a full memory barrier
// (membarrier(2)) before it looks at the program's word: either the program's store is then
// seen, and the interrupt waits, or the program's look comes after the barrier and sees the
// interrupt's, and the program waits. Interrupts exclude each other with an atomic exchange.
// Where the kernel has no membarrier, the program takes that exchange too.
//
// Both sides hold it for very short stretches (one test-and-take of the receive ring, one
// call of a receive handler); a holder that was scheduled out is waited for with yields
// rather than spins.

#include <atomic>
#include <cstdint>

#include "platform/serial.h"

namespace host {

class HostInterruptLock final : public pc::InterruptLock {
 public:
  HostInterruptLock();
  ~HostInterruptLock() override;
  HostInterruptLock(const HostInterruptLock&) = delete;
  HostInterruptLock& operator=(const HostInterruptLock&) = delete;

  void disable() override { lock(); }
  void enable() override { unlock(); }

  // For std::lock_guard.
  void lock() {
    if (on_program_thread()) {
      program_lock();
    } else {
      interrupt_lock();
    }
  }
  void unlock() {
    if (on_program_thread()) {
      program_holds_.store(false, std::memory_order_release);
    } else {
      interrupt_holds_.store(false, std::memory_order_release);
    }
  }

 private:
  void program_lock() {
    for (;;) {
      program_holds_.store(true, std::memory_order_relaxed);
      // Keeps the compiler from moving the look above the store; the processor's order is
      // the interrupt's barrier's business.
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (!interrupt_holds_.load(std::memory_order_acquire)) return;
      program_holds_.store(false, std::memory_order_relaxed);
      wait_while(interrupt_holds_);
    }
  }
  // The lock that the calling thread made last, by its number (0: none), if membarrier
  // works: that thread is its program. A lock made before it on the same thread takes the
  // interrupts' way there, which is as safe, only dearer.
  static inline thread_local uint64_t program_lock_of_thread = 0;
  bool on_program_thread() const { return program_lock_of_thread == id_; }

  void interrupt_lock();
  static void wait_while(const std::atomic<bool>& flag);

  const uint64_t id_;          // never 0, never that of another lock
  bool program_side_ = false;  // the program's side is a plain store (membarrier works)
  std::atomic<bool> program_holds_{false};
  std::atomic<bool> interrupt_holds_{false};
};

}  // namespace host
