#pragma once
// The host's interrupt flag: a mutex that the serial reader threads and the timer thread hold
// while they run the program's handlers, and that the program takes to disable interrupts.

#include <mutex>

#include "platform/serial.h"

namespace host {

class MutexInterruptLock : public pc::InterruptLock {
 public:
  void disable() override { mutex_.lock(); }
  void enable() override { mutex_.unlock(); }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
};

}  // namespace host
