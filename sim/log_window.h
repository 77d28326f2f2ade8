#pragma once
// What the virtual PC keeps of a log for a test to read: the first entries and the latest
// ones, however long the run. A run of hours logs millions of line events; a test looks at
// the start of a session (the probe, the handshake) or at its end (the last output), so the
// middle of a long log is dropped and only counted.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// How much of each log a VirtualPc keeps (VirtualPc::set_log_limits). The defaults hold the
// whole of every session the tests run, and bound what an hours-long run holds to a few MB.
struct LogLimits {
  size_t first_events = size_t{1} << 18;  // of each line's events, from the start...
  size_t last_events = size_t{1} << 16;   // ... and at least this many of the latest
  size_t first_bytes = size_t{1} << 20;   // of the console output and of the bytes each line
  size_t last_bytes = size_t{1} << 16;    // sent to its device
};

// A log in one container (a vector or a string) that holds its first `first` entries and at
// least its last `last`: when it has grown to first + 2 * last entries, the oldest entries
// after the first ones go, leaving first + last. total() counts every entry ever added.
template <class Container>
class LogWindow {
 public:
  LogWindow(size_t first, size_t last) : first_(first), last_(last) {}

  void set_limits(size_t first, size_t last) {
    first_ = first;
    last_ = last;
    trim();
  }

  void push_back(typename Container::value_type entry) {
    kept_.push_back(std::move(entry));
    ++total_;
    trim();
  }
  void append(std::string_view text) requires std::same_as<Container, std::string> {
    kept_.append(text);
    total_ += text.size();
    trim();
  }

  // The entries kept, in order. When total() is larger, the dropped ones stood between the
  // first `first` and the rest.
  const Container& kept() const { return kept_; }
  uint64_t total() const { return total_; }

 private:
  void trim() {
    if (kept_.size() < first_ + 2 * last_) return;
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(first_),
                kept_.end() - static_cast<std::ptrdiff_t>(last_));
  }

  Container kept_;
  uint64_t total_ = 0;
  size_t first_;
  size_t last_;
};

}  // namespace sim
