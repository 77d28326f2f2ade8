#pragma once
// The serial port driver: one COM port hooked at a time, every received byte collected in the
// ReceiveRing by the receive interrupt, single command bytes sent with a bounded wait.

#include <cstdint>

#include "touchtest/touchtest.h"

namespace touchtest {

// Sets the line from the BIOS parameter byte, hooks the port's interrupt and programs the
// UART: IER 01h, FIFOs off, MCR 08h (OUT2 on, DTR and RTS off). The caller has closed any
// hooked port first. Leaves the ring alone.
void port_open(Touchtest& t, PortIndex port, uint8_t settings);
// Releases the port that connection.port_index names. The UART keeps its settings and lines.
void port_close(Touchtest& t);
// The next received byte (0 to 255), or -1 when the ring is empty. Never waits.
int16_t ring_get(Touchtest& t);
// -1 when the byte was handed to the transmitter, 0 when it stayed busy for 10000 status reads.
int16_t send_byte(Touchtest& t, uint8_t byte);
// Busy for ms milliseconds; received bytes keep arriving in the ring meanwhile. Ends early
// once the program has been asked to end.
void wait_ms(Touchtest& t, uint16_t ms);
// The serial interrupt: appends one byte to the ring (context is the Touchtest).
void receive_interrupt(void* context, uint8_t byte);

// Both ring indices to 0. Only while no port is hooked.
void ring_reset(Touchtest& t);
// True when no byte waits in the ring.
bool ring_empty(Touchtest& t);

}  // namespace touchtest
