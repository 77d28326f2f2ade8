#pragma once
// Waiting for an event in another process or thread: the condition is polled with short sleeps
// until it holds or a generous deadline has passed. The deadline only bounds a failing test;
// a passing one goes on as soon as the condition holds.

#include <chrono>
#include <thread>

namespace host_harness {

inline constexpr std::chrono::milliseconds default_deadline{20000};

// Polls until the condition holds (true) or the time is up (false).
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds deadline = default_deadline) {
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace host_harness
