#include "touchtest/link/serial_port.h"

#include <algorithm>

namespace touchtest {

namespace {

// send_byte gives up after this many reads of the transmitter status; a count, not a time.
constexpr int transmitter_status_reads = 10000;

// The longest single wait of the platform's clock inside wait_ms.
constexpr uint16_t wait_step_ms = 20;

pc::SerialLine& hooked_line(Touchtest& t) {
  return t.pc.port(t.connection.port_index);
}

// The slot after i, 4999 going round to 0. A compare, not a division: this runs for every
// byte, in the receive interrupt and in ring_get.
int16_t next_slot(int16_t i) {
  return i == ring_size - 1 ? int16_t{0} : static_cast<int16_t>(i + 1);
}

}  // namespace

void port_open(Touchtest& t, PortIndex port, uint8_t settings) {
  pc::SerialLine& line = t.pc.port(port);
  // What INT 14h function 00h does: baud-rate divisor and line control.
  line.set_line_settings(pc::line_settings_from_bios(settings));
  // The handler is in place before the UART is allowed to interrupt.
  line.hook(receive_interrupt, &t);
  t.port.hooked = true;
  // Interrupt on received data only. The FIFOs stay off, so every byte is its own interrupt.
  line.set_interrupt_enable(pc::ier_received_data);
  // OUT2 on (it gates the UART's interrupt on a PC); DTR, RTS and loopback off.
  line.set_modem_control(pc::mcr_out2);
}

void port_close(Touchtest& t) {
  // Only the interrupt is released: line settings, IER and the modem lines stay as they are.
  hooked_line(t).release();
  t.port.hooked = false;
}

int16_t ring_get(Touchtest& t) {
  pc::InterruptsDisabled cli(t.pc.interrupts);
  ReceiveRing& ring = t.port.ring;
  if (ring.ring_head == ring.ring_tail) return -1;
  const uint8_t byte = ring.data[ring.ring_tail];
  ring.ring_tail = next_slot(ring.ring_tail);
  return byte;
}

int16_t send_byte(Touchtest& t, uint8_t byte) {
  pc::SerialLine& line = hooked_line(t);
  for (int i = 0; i < transmitter_status_reads; ++i) {
    if (line.transmitter_empty()) {
      line.transmit(byte);
      return -1;
    }
  }
  return 0;
}

void wait_ms(Touchtest& t, uint16_t ms) {
  // In steps, so that a request to end (a signal, the window closed) cuts a pause short
  // within one step. The steps add up to the same time.
  while (ms > 0 && !t.pc.console.quit_requested()) {
    const uint16_t step = std::min(ms, wait_step_ms);
    t.pc.clock.wait_ms(step);
    ms = static_cast<uint16_t>(ms - step);
  }
}

void receive_interrupt(void* context, uint8_t byte) {
  // Runs with interrupts disabled: ring_get cannot be halfway through its test-and-take.
  Touchtest& t = *static_cast<Touchtest*>(context);
  ReceiveRing& ring = t.port.ring;
  const int16_t next = next_slot(ring.ring_head);
  if (next == ring.ring_tail) {
    // Full: 4999 bytes wait. Storing this one would make the ring read as empty and lose
    // them all, so this byte is the one that is dropped.
    ++t.port.dropped;
    return;
  }
  ring.data[ring.ring_head] = byte;
  ring.ring_head = next;
}

void ring_reset(Touchtest& t) {
  pc::InterruptsDisabled cli(t.pc.interrupts);
  t.port.ring.ring_head = 0;
  t.port.ring.ring_tail = 0;
}

bool ring_empty(Touchtest& t) {
  pc::InterruptsDisabled cli(t.pc.interrupts);
  return t.port.ring.ring_head == t.port.ring.ring_tail;
}

}  // namespace touchtest
