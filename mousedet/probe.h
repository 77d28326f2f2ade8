#pragma once
// The inside of mousedet: the calibrated busy-wait delay, the save, programming and restore of
// one port's UART, and the probe of COM1 and COM2. Private to mousedet and its tests.

#include <cstdint>
#include <string_view>

#include "platform/pc.h"

namespace mousedet {

// What the probe changes on a port and puts back: the line settings (line control register
// and divisor latch), the interrupt enable register and the modem control register.
struct UartSnapshot {
  pc::LineSettings line;
  uint8_t ier = 0;
  uint8_t mcr = 0;
};

// The start message: the program and what it is for.
inline constexpr std::string_view banner =
    "mousedet 1.0\r\nSerial mouse detector for COM1 and COM2";

enum class MouseKind { none, microsoft, mouse_systems };

// Identification bytes: "M" (4Dh) of a Microsoft mouse, read at 8 data bits with its stop bit
// in bit 7, and the Mouse Systems byte.
inline constexpr uint8_t microsoft_id = 0xCD;
inline constexpr uint8_t mouse_systems_id = 0xC8;

// Iterations of the count-down loop per calibration block; two blocks' worth per tick
// fraction make a delay unit of 2/110 = 1/55 of a tick, about 1 ms.
inline constexpr uint32_t calibration_block = 110;
// The listening window ends once the tick count's low word has moved on by this much.
inline constexpr uint16_t window_ticks = 2;

// The program's state: the machine, the port being probed and its snapshot, and the
// calibrated loop count of one delay unit.
struct Probe {
  pc::Pc& machine;
  pc::SerialLine* port = nullptr;
  UartSnapshot snapshot;
  uint32_t delay_count = 0;  // 32 bits wide, so that a fast machine keeps the unit's length
};

void write_message(Probe& p, std::string_view text);

// Counts calibration blocks over one whole tick period and sets delay_count.
void calibrate_delay(Probe& p);
// Busy for n delay units. False when the program was asked to end meanwhile.
bool delay_units(Probe& p, uint32_t n);

void save_uart(Probe& p);
void program_uart(Probe& p);
void restore_uart(Probe& p);
// The waiting byte (0 to 255), or -1 when none waits.
int read_uart_byte(Probe& p);

// Probes COM1, then COM2 if nothing answered; writes what it found. Returns the exit status:
// 0 when a mouse answered, 1 when none did or the program was asked to end.
int detect_mouse(Probe& p);

}  // namespace mousedet
