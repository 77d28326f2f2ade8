#pragma once
// A COM port with nothing behind it: the port table names no device, or the device could not
// be opened. It keeps what the program writes to its registers, never receives a byte, and
// its transmitter never reports empty, so a probe of it fails as that of a silent port does.

#include "platform/serial.h"
#include "platform/uart_rules.h"

namespace host {

class AbsentLine : public pc::SerialLine {
 public:
  bool present() const override { return false; }
  pc::LineSettings line_settings() const override { return settings_; }
  void set_line_settings(const pc::LineSettings& settings) override { settings_ = settings; }
  uint8_t modem_control() const override { return rules_.modem_control(); }
  void set_modem_control(uint8_t mcr) override { rules_.set_modem_control(mcr); }
  uint8_t interrupt_enable() const override { return rules_.interrupt_enable(); }
  void set_interrupt_enable(uint8_t ier) override { rules_.set_interrupt_enable(ier); }
  bool transmitter_empty() override { return false; }
  void transmit(uint8_t) override {}
  int receive() override { return -1; }
  // Nothing arrives, so there is nothing to discard or to wait out.
  void hook(pc::ReceiveHandler handler, void* context) override {
    rules_.hook(handler, context, [] {});
  }
  void release() override { rules_.release(); }

 private:
  pc::LineSettings settings_;
  pc::UartRules rules_;
};

}  // namespace host
