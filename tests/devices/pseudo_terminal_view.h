#pragma once
// A device model on a virtual line, shown that line as the master of a pseudo-terminal shows
// it (host::PtyFarEnd): the speed alone (every character format reads as 8N1), told only when
// it changes, and no modem lines (DTR and RTS count as on, told after every change).

#include <utility>

#include "devices/wire.h"

namespace devices_test {

template <class D>
class PseudoTerminalView : public devices::Device, public devices::Wire {
 public:
  using Settings = typename D::Settings;
  explicit PseudoTerminalView(Settings settings = {}) : device(std::move(settings)) {}

  D device;

  // --- the virtual line's far end ---
  void connect(devices::Wire& wire) override {
    Device::connect(wire);
    told_ = line_settings();
    device.connect(*this);
  }
  void line_settings_changed(const pc::LineSettings& /*settings*/) override {
    const pc::LineSettings seen = line_settings();
    if (seen == told_) return;
    told_ = seen;
    device.line_settings_changed(seen);
    device.modem_lines_changed(true, true);
  }
  void modem_lines_changed(bool /*dtr*/, bool /*rts*/) override {}
  void received(uint8_t byte) override { device.received(byte); }

  // --- what the device sees ---
  devices::Micros now() const override { return wire_->now(); }
  pc::LineSettings line_settings() const override {
    return {wire_->line_settings().baud, 8, pc::Parity::none, 1};
  }
  bool dtr() const override { return true; }
  bool rts() const override { return true; }
  bool carries_character_format() const override { return false; }
  void send(uint8_t byte, devices::Micros not_before) override { wire_->send(byte, not_before); }
  void call_at(devices::Micros when, std::function<void()> fn) override {
    wire_->call_at(when, std::move(fn));
  }
  devices::Micros send_queue_end() const override { return wire_->send_queue_end(); }

 private:
  pc::LineSettings told_;
};

}  // namespace devices_test
