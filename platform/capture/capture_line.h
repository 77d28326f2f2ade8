#pragma once
// The recording line: a serial line that tells a Recorder (recorder.h) everything that passes it.

#include <cstdint>

#include "platform/capture/recorder.h"
#include "platform/serial.h"

namespace capture {

// A line whose every event is recorded before (a byte received: after) it is passed on.
// The receive handler the program hooks is called from the line's own trampoline, which
// records the byte first. The UART's rules (platform/uart_rules.h) are the inner line's: its
// registers are the real ones, and its gate, hook and release decide what the trampoline gets.
class CaptureLine : public pc::SerialLine {
 public:
  CaptureLine(pc::SerialLine& inner, Recorder& recorder, uint8_t port);

  bool present() const override { return inner_.present(); }
  pc::LineSettings line_settings() const override { return inner_.line_settings(); }
  void set_line_settings(const pc::LineSettings& settings) override;
  uint8_t modem_control() const override { return inner_.modem_control(); }
  void set_modem_control(uint8_t mcr) override;
  uint8_t interrupt_enable() const override { return inner_.interrupt_enable(); }
  void set_interrupt_enable(uint8_t ier) override;
  bool transmitter_empty() override { return inner_.transmitter_empty(); }
  void transmit(uint8_t byte) override;
  int receive() override;
  void hook(pc::ReceiveHandler handler, void* context) override;
  void release() override;
  bool lost() const override { return inner_.lost(); }

  pc::SerialLine& inner() { return inner_; }

 private:
  static void trampoline(void* self, uint8_t byte);

  pc::SerialLine& inner_;
  Recorder& recorder_;
  const uint8_t port_;
  // Written only while the inner line delivers nothing (before its hook, after its release).
  pc::ReceiveHandler handler_ = nullptr;
  void* context_ = nullptr;
  bool hooked_ = false;
};

}  // namespace capture
