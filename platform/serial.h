#pragma once
// One PC serial port as a program sees it: the line settings that the BIOS programs, the
// UART's modem control, interrupt enable, transmitter and receiver, and the serial interrupt
// as a receive handler that the program hooks.

#include <cstdint>

#include "platform/line_settings.h"

namespace pc {

// Bits of the modem control register (UART offset 4).
inline constexpr uint8_t mcr_dtr = 0x01;
inline constexpr uint8_t mcr_rts = 0x02;
inline constexpr uint8_t mcr_out2 = 0x08;

// Bit 0 of the interrupt enable register (UART offset 1): interrupt on received data.
inline constexpr uint8_t ier_received_data = 0x01;

// The serial interrupt. Called once per received byte, with the machine's interrupt lock held
// (on the host from a reader thread, in the simulation from inside the virtual clock).
using ReceiveHandler = void (*)(void* context, uint8_t byte);

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // False when nothing is attached (the port table names no device, or it could not be
  // opened). An absent line accepts every call and never receives a byte; its transmitter
  // never reports empty.
  virtual bool present() const = 0;

  // What INT 14h function 00h, or the line control register and divisor latch, set.
  virtual LineSettings line_settings() const = 0;
  virtual void set_line_settings(const LineSettings& settings) = 0;

  // Modem control register: DTR, RTS, OUT2 (see mcr_*). Other bits are kept as written.
  virtual uint8_t modem_control() const = 0;
  virtual void set_modem_control(uint8_t mcr) = 0;

  // Interrupt enable register.
  virtual uint8_t interrupt_enable() const = 0;
  virtual void set_interrupt_enable(uint8_t ier) = 0;

  // One read of the line status register's bit 5: the transmitter holding register is empty.
  virtual bool transmitter_empty() = 0;
  // A write to the transmitter holding register. Only meaningful after transmitter_empty().
  virtual void transmit(uint8_t byte) = 0;

  // Polled receive, for a program that has not hooked the interrupt: reads the receiver when
  // the line status says a byte is waiting. Returns it (0 to 255), or -1 when none waits.
  virtual int receive() = 0;

  // Hooks the serial interrupt: from now on each received byte is handed to handler while
  // a handler is hooked, IER bit 0 is set and OUT2 is on, as on the PC where all three are
  // needed for the interrupt to reach the processor. Bytes that arrived while the line was
  // not hooked are discarded, never delivered.
  virtual void hook(ReceiveHandler handler, void* context) = 0;

  // Unhooks the interrupt: delivery stops before this returns. Line settings, IER and the
  // modem lines stay exactly as they are.
  virtual void release() = 0;

  // The device went away (a USB adapter pulled out, the far end closed): true from when the
  // line noticed until a later hook or change of line settings found it again. A line that
  // cannot tell (a UART with a cable cut) never is.
  virtual bool lost() const { return false; }
};

// The processor's interrupt flag: the program's "disable interrupts". While disabled, no
// receive handler and no timer hook runs.
class InterruptLock {
 public:
  virtual ~InterruptLock() = default;
  virtual void disable() = 0;
  virtual void enable() = 0;
};

// Holds the interrupt lock for a scope.
class InterruptsDisabled {
 public:
  explicit InterruptsDisabled(InterruptLock& lock) : lock_(lock) { lock_.disable(); }
  ~InterruptsDisabled() { lock_.enable(); }
  InterruptsDisabled(const InterruptsDisabled&) = delete;
  InterruptsDisabled& operator=(const InterruptsDisabled&) = delete;

 private:
  InterruptLock& lock_;
};

}  // namespace pc
