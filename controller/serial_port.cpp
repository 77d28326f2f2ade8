#include "controller/serial_port.h"

#include <algorithm>

namespace controller {

namespace {

// send_byte gives up after this many reads of the transmitter status; a count, not a time.
constexpr int transmitter_status_reads = 10000;

// The longest single wait of the platform's clock inside wait_ms.
constexpr uint16_t wait_step_ms = 20;

pc::SerialLine& hooked_line(Link& link) {
  return link.pc.port(link.port_index);
}

// The slot after i, 4999 going round to 0. A compare, not a division: this runs for every
// byte, in the receive interrupt and in ring_get.
int16_t next_slot(int16_t i) {
  return i == ring_size - 1 ? int16_t{0} : static_cast<int16_t>(i + 1);
}

}  // namespace

void port_open(Link& link, PortIndex port, uint8_t settings) {
  pc::SerialLine& line = link.pc.port(port);
  // What INT 14h function 00h does: baud-rate divisor and line control.
  line.set_line_settings(pc::line_settings_from_bios(settings));
  // The handler is in place before the UART is allowed to interrupt.
  line.hook(receive_interrupt, &link);
  link.port.hooked = true;
  link.port_index = port;
  // Interrupt on received data only. The FIFOs stay off, so every byte is its own interrupt.
  line.set_interrupt_enable(pc::ier_received_data);
  // OUT2 on (it gates the UART's interrupt on a PC); DTR, RTS and loopback off.
  line.set_modem_control(pc::mcr_out2);
}

void port_close(Link& link) {
  // Only the interrupt is released: line settings, IER and the modem lines stay as they are.
  hooked_line(link).release();
  link.port.hooked = false;
}

int16_t ring_get(Link& link) {
  pc::InterruptsDisabled cli(link.pc.interrupts);
  ReceiveRing& ring = link.port.ring;
  if (ring.ring_head == ring.ring_tail) return -1;
  const uint8_t byte = ring.data[ring.ring_tail];
  ring.ring_tail = next_slot(ring.ring_tail);
  return byte;
}

int16_t send_byte(Link& link, uint8_t byte) {
  pc::SerialLine& line = hooked_line(link);
  for (int i = 0; i < transmitter_status_reads; ++i) {
    if (line.transmitter_empty()) {
      line.transmit(byte);
      return -1;
    }
  }
  return 0;
}

void wait_ms(Link& link, uint16_t ms) {
  // In steps, so that a request to end (a signal, the window closed) cuts a pause short
  // within one step. The steps add up to the same time.
  while (ms > 0 && !link.pc.console.quit_requested()) {
    const uint16_t step = std::min(ms, wait_step_ms);
    link.pc.clock.wait_ms(step);
    ms = static_cast<uint16_t>(ms - step);
  }
}

void receive_interrupt(void* context, uint8_t byte) {
  receive_interrupt(static_cast<Link*>(context), byte);
}

void receive_interrupt(Link* link_pointer, uint8_t byte) {
  // Runs with interrupts disabled: ring_get cannot be halfway through its test-and-take.
  Link& link = *link_pointer;
  ReceiveRing& ring = link.port.ring;
  const int16_t next = next_slot(ring.ring_head);
  if (next == ring.ring_tail) {
    // Full: 4999 bytes wait. Storing this one would make the ring read as empty and lose
    // them all, so this byte is the one that is dropped.
    ++link.port.dropped;
    return;
  }
  ring.data[ring.ring_head] = byte;
  ring.ring_head = next;
}

void ring_reset(Link& link) {
  pc::InterruptsDisabled cli(link.pc.interrupts);
  link.port.ring.ring_head = 0;
  link.port.ring.ring_tail = 0;
}

bool ring_empty(Link& link) {
  pc::InterruptsDisabled cli(link.pc.interrupts);
  return link.port.ring.ring_head == link.port.ring.ring_tail;
}

}  // namespace controller
