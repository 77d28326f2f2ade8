#include "platform/capture/capture_line.h"

namespace capture {

CaptureLine::CaptureLine(pc::SerialLine& inner, Recorder& recorder, uint8_t port)
    : inner_(inner), recorder_(recorder), port_(port) {}

void CaptureLine::set_line_settings(const pc::LineSettings& settings) {
  recorder_.record(port_, Kind::settings, 0, settings);
  inner_.set_line_settings(settings);
}

void CaptureLine::set_modem_control(uint8_t mcr) {
  recorder_.record(port_, Kind::modem_control, mcr);
  inner_.set_modem_control(mcr);
}

void CaptureLine::set_interrupt_enable(uint8_t ier) {
  recorder_.record(port_, Kind::interrupt_enable, ier);
  inner_.set_interrupt_enable(ier);
}

// Recorded before it goes out, so that the answer to it can never be recorded first.
void CaptureLine::transmit(uint8_t byte) {
  recorder_.record(port_, Kind::tx, byte);
  inner_.transmit(byte);
}

int CaptureLine::receive() {
  const int byte = inner_.receive();
  if (byte >= 0) recorder_.record(port_, Kind::rx, static_cast<uint32_t>(byte));
  return byte;
}

void CaptureLine::hook(pc::ReceiveHandler handler, void* context) {
  recorder_.record(port_, Kind::hook);
  // A second hook without a release: the inner line stops delivering while the handler
  // changes. Hooking discards what waits either way.
  if (hooked_) inner_.release();
  handler_ = handler;
  context_ = context;
  hooked_ = handler != nullptr;
  inner_.hook(handler != nullptr ? trampoline : nullptr, handler != nullptr ? this : nullptr);
}

void CaptureLine::release() {
  recorder_.record(port_, Kind::release);
  inner_.release();
  hooked_ = false;
}

// The serial interrupt, with the interrupt lock held: the byte is recorded, then the program's
// handler takes it.
void CaptureLine::trampoline(void* self, uint8_t byte) {
  auto& line = *static_cast<CaptureLine*>(self);
  line.recorder_.record(line.port_, Kind::rx, byte);
  line.handler_(line.context_, byte);
}

}  // namespace capture
