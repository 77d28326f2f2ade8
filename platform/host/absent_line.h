#pragma once
// A COM port with nothing behind it: the port table names no device, or the device could not
// be opened. It keeps what the program writes to its registers, never receives a byte, and
// its transmitter never reports empty, so a probe of it fails as that of a silent port does.

#include "platform/serial.h"

namespace host {

class AbsentLine : public pc::SerialLine {
 public:
  bool present() const override { return false; }
  pc::LineSettings line_settings() const override { return settings_; }
  void set_line_settings(const pc::LineSettings& settings) override { settings_ = settings; }
  uint8_t modem_control() const override { return mcr_; }
  void set_modem_control(uint8_t mcr) override { mcr_ = mcr; }
  uint8_t interrupt_enable() const override { return ier_; }
  void set_interrupt_enable(uint8_t ier) override { ier_ = ier; }
  bool transmitter_empty() override { return false; }
  void transmit(uint8_t) override {}
  int receive() override { return -1; }
  void hook(pc::ReceiveHandler, void*) override {}
  void release() override {}

 private:
  pc::LineSettings settings_;
  uint8_t mcr_ = 0;
  uint8_t ier_ = 0;
};

}  // namespace host
