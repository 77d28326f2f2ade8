#pragma once
// What a device sent, read from the virtual line's record.

#include <cstdint>
#include <vector>

#include "sim/virtual_pc.h"

namespace devices_test {

struct Arrival {
  int64_t time_us;
  uint8_t byte;
  bool operator==(const Arrival&) const = default;
};

inline std::vector<Arrival> arrivals(const sim::VirtualLine& line) {
  std::vector<Arrival> out;
  for (const auto& e : line.events()) {
    if (e.kind == sim::LineEventKind::from_device) {
      out.push_back({e.time.count(), static_cast<uint8_t>(e.value)});
    }
  }
  return out;
}

inline std::vector<uint8_t> bytes_from(const sim::VirtualLine& line) {
  std::vector<uint8_t> out;
  for (const auto& a : arrivals(line)) out.push_back(a.byte);
  return out;
}

}  // namespace devices_test
