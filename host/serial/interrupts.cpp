#include "host/serial/interrupts.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace host {
namespace {

std::atomic<uint64_t> locks_made{0};

long membarrier(int command) {
  return syscall(SYS_membarrier, command, 0, 0);
}

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

HostInterruptLock::HostInterruptLock() : id_(++locks_made) {
  // The expedited barrier interrupts only the processors that run this process's threads; a
  // process registers for it once (registering again does no harm).
  const long supported = membarrier(MEMBARRIER_CMD_QUERY);
  program_side_ = supported > 0 && (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
                  membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
  if (program_side_) program_lock_of_thread = id_;
}

HostInterruptLock::~HostInterruptLock() {
  if (program_lock_of_thread == id_) program_lock_of_thread = 0;
}

void HostInterruptLock::wait_while(const std::atomic<bool>& flag) {
  int spins = 0;
  while (flag.load(std::memory_order_acquire)) {
    if (++spins < 100) {
      pause();
    } else {
      std::this_thread::yield();
    }
  }
}

void HostInterruptLock::interrupt_lock() {
  while (interrupt_holds_.exchange(true, std::memory_order_acquire)) wait_while(interrupt_holds_);
  if (!program_side_) return;
  // Every thread's earlier stores, the program's word among them, are seen after this; every
  // later look of the program's sees ours.
  membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
  wait_while(program_holds_);
}

}  // namespace host
