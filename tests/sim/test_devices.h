#pragma once
// Small devices for the virtual PC's own tests: one that records what reaches it (and can echo
// it back), and a program-side receive handler that records what the PC was handed.

#include <cstdint>
#include <utility>
#include <vector>

#include "devices/wire.h"
#include "sim/virtual_pc.h"

namespace sim_test {

using Stamped = std::pair<int64_t, uint8_t>;  // (virtual microseconds, byte)

struct RecordingSettings {
  bool echo = false;  // sends every byte it receives straight back
};

class RecordingDevice : public devices::Device {
 public:
  using Settings = RecordingSettings;
  explicit RecordingDevice(Settings settings = {}) : settings_(settings) {}

  void received(uint8_t byte) override {
    bytes.emplace_back(wire_->now().count(), byte);
    if (settings_.echo) wire_->send(byte);
  }
  void line_settings_changed(const pc::LineSettings& s) override { settings_seen.push_back(s); }
  void modem_lines_changed(bool dtr, bool rts) override {
    modem_seen.emplace_back(wire_->now().count(), (dtr ? 1 : 0) | (rts ? 2 : 0));
  }
  devices::Wire& wire() { return *wire_; }

  std::vector<Stamped> bytes;
  std::vector<pc::LineSettings> settings_seen;
  std::vector<Stamped> modem_seen;

 private:
  Settings settings_;
};

struct Handed {
  explicit Handed(sim::VirtualPc* pc) : vpc(pc) {}
  sim::VirtualPc* vpc;
  std::vector<Stamped> bytes;
  static void handler(void* context, uint8_t byte) {
    auto* self = static_cast<Handed*>(context);
    self->bytes.emplace_back(self->vpc->now().count(), byte);
  }
};

// A port opened as the programs open it: line settings, handler hooked, IER 01h, OUT2 on.
inline void open_port(pc::SerialLine& line, Handed& handed, const pc::LineSettings& settings) {
  line.set_line_settings(settings);
  line.hook(&Handed::handler, &handed);
  line.set_interrupt_enable(pc::ier_received_data);
  line.set_modem_control(pc::mcr_out2);
}

// Sends one byte with a bounded wait for the transmitter; false when it stayed busy.
inline bool send_byte(pc::SerialLine& line, uint8_t byte) {
  for (int i = 0; i < 10000; ++i) {
    if (line.transmitter_empty()) {
      line.transmit(byte);
      return true;
    }
  }
  return false;
}

}  // namespace sim_test
