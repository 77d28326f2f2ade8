#include "devices/serial_mouse.h"

namespace devices {

uint8_t as_received(uint8_t byte, int sent_bits, int read_bits) {
  const unsigned sent_mask = (1u << sent_bits) - 1;
  const unsigned read_mask = (1u << read_bits) - 1;
  return static_cast<uint8_t>(((byte & sent_mask) | (~sent_mask & read_mask)) & read_mask);
}

SerialMouse::SerialMouse() : SerialMouse(Settings{}) {}

SerialMouse::SerialMouse(Settings settings) : settings_(settings) {}

uint8_t SerialMouse::id_byte() const {
  return settings_.kind == Kind::microsoft ? 0x4D : 0xC8;
}

int SerialMouse::id_bits() const {
  return settings_.kind == Kind::microsoft ? 7 : 8;
}

void SerialMouse::connect(Wire& wire) {
  Device::connect(wire);
  powered_ = wire.dtr() && wire.rts();
}

void SerialMouse::line_settings_changed(const pc::LineSettings& /*settings*/) {}

void SerialMouse::modem_lines_changed(bool dtr, bool rts) {
  check_power(dtr && rts);
}

// Power comes on: after id_delay the mouse sends its identification, as the PC's UART then
// reads it, provided the line ran at 1200 baud when power came and the power has stayed on.
void SerialMouse::check_power(bool powered) {
  const bool came_on = powered && !powered_;
  powered_ = powered;
  if (!powered) ++power_generation_;
  if (!came_on || wire_ == nullptr || wire_->line_settings().baud != 1200) return;
  const uint64_t generation = power_generation_;
  wire_->call_at(wire_->now() + settings_.id_delay, [this, generation] {
    if (!powered_ || generation != power_generation_) return;
    ++identifications_;
    wire_->send(as_received(id_byte(), id_bits(), wire_->line_settings().data_bits));
  });
}

}  // namespace devices
