#pragma once
// The serial port driver: one COM port hooked at a time, every received byte collected in the
// ReceiveRing by the receive interrupt, single command bytes sent with a bounded wait.

#include <cstdint>

#include "controller/link.h"

namespace controller {

// Sets the line from the BIOS parameter byte, hooks the port's interrupt and programs the
// UART: IER 01h, FIFOs off, MCR 08h (OUT2 on, DTR and RTS off). The caller has closed any
// hooked port first. port_index names the port from here on. Leaves the ring alone.
void port_open(Link& link, PortIndex port, uint8_t settings);
// Releases the port that port_index names. The UART keeps its settings and lines.
void port_close(Link& link);
// The next received byte (0 to 255), or -1 when the ring is empty. Never waits.
int16_t ring_get(Link& link);
// -1 when the byte was handed to the transmitter, 0 when it stayed busy for 10000 status reads.
int16_t send_byte(Link& link, uint8_t byte);
// Busy for ms milliseconds; received bytes keep arriving in the ring meanwhile. Ends early
// once the program has been asked to end.
void wait_ms(Link& link, uint16_t ms);
// The serial interrupt: appends one byte to the ring. As a receive handler its context is the
// Link that port_open hooked.
void receive_interrupt(void* context, uint8_t byte);
void receive_interrupt(Link* link, uint8_t byte);

// Both ring indices to 0. Only while no port is hooked.
void ring_reset(Link& link);
// True when no byte waits in the ring.
bool ring_empty(Link& link);

}  // namespace controller
