#include "platform/temporaries.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace pc {
namespace {

enum : int { slot_free = 0, slot_filling = 1, slot_held = 2 };

struct Slot {
  std::atomic<int> state{slot_free};
  char path[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

Slot slots[8];

}  // namespace

int TemporaryName::create(char* name) {
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, signal);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  const int fd = ::mkostemp(name, O_CLOEXEC);
  const int error = errno;
  if (fd >= 0) hold(name);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return fd;
}

void TemporaryName::hold(const char* path) {
  release();
  if (std::strlen(path) >= PATH_MAX) return;
  for (int i = 0; i < static_cast<int>(std::size(slots)); ++i) {
    int expected = slot_free;
    if (!slots[i].state.compare_exchange_strong(expected, slot_filling)) continue;
    std::strcpy(slots[i].path, path);
    slots[i].state.store(slot_held);
    slot_ = i;
    return;
  }
}

void TemporaryName::release() {
  if (slot_ < 0) return;
  slots[slot_].state.store(slot_free);
  slot_ = -1;
}

void remove_temporaries() {
  for (Slot& slot : slots) {
    int expected = slot_held;
    // Taken out of the table first, so that two signals do not remove one name twice.
    if (slot.state.compare_exchange_strong(expected, slot_filling)) {
      ::unlink(slot.path);
      slot.state.store(slot_free);
    }
  }
}

}  // namespace pc
