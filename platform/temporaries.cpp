#include "platform/temporaries.h"

#include <unistd.h>

#include <atomic>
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

TemporaryName::TemporaryName(const char* path) {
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
