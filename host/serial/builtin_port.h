#pragma once
// A COM port whose far end is a device model running in real time: the host's built-in
// virtual touch controller and serial mice. What the program writes reaches the device one
// character time later; what the device sends reaches the receive handler while the UART's gate
// is open (platform/uart_rules.h), with the interrupt lock held, in runs as a receive FIFO hands
// them over (RealtimeWire::deliver_in_runs). Given the program's wait (program_wait.h), the
// program's own thread runs the wire while it waits there, and delivers the runs that arrive
// meanwhile itself; the wire's thread runs it while the program is busy, and calls wake after
// each run it delivered.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "devices/wire.h"
#include "host/serial/program_wait.h"
#include "host/serial/realtime_wire.h"
#include "platform/serial.h"
#include "platform/uart_rules.h"

namespace host {

class BuiltinPort : public pc::SerialLine {
 public:
  BuiltinPort(std::unique_ptr<devices::Device> device, pc::InterruptLock& interrupts,
              std::function<void()> wake, ProgramWait* program_wait = nullptr);
  ~BuiltinPort() override;
  BuiltinPort(const BuiltinPort&) = delete;
  BuiltinPort& operator=(const BuiltinPort&) = delete;

  bool present() const override { return true; }
  pc::LineSettings line_settings() const override;
  void set_line_settings(const pc::LineSettings& settings) override;
  uint8_t modem_control() const override { return rules_.modem_control(); }
  void set_modem_control(uint8_t mcr) override;
  uint8_t interrupt_enable() const override { return rules_.interrupt_enable(); }
  void set_interrupt_enable(uint8_t ier) override;
  bool transmitter_empty() override;
  void transmit(uint8_t byte) override;
  int receive() override;
  void hook(pc::ReceiveHandler handler, void* context) override;
  void release() override;

  // Bytes received and neither delivered nor read yet.
  size_t bytes_waiting() const;

  // The device on the far end. Its timers run on the wire's thread or in the program's wait:
  // call into it only inside with_device, which holds the wire's lock.
  devices::Device& device() { return *device_; }
  void with_device(const std::function<void(devices::Device&)>& fn) { wire_.with_device(fn); }

 private:
  void arrived(uint8_t byte);
  bool deliver_waiting(bool wake);

  // Bytes the driver holds for the program, as a tty's input buffer does.
  static constexpr size_t receive_buffer_size = 4096;
  // Bytes handed over with the interrupt lock taken once, as a tty line's reader hands over
  // one read.
  static constexpr size_t interrupt_bytes = 256;

  std::unique_ptr<devices::Device> device_;
  pc::InterruptLock& interrupts_;
  const std::function<void()> wake_;

  mutable std::mutex mutex_;
  pc::LineSettings settings_;
  std::deque<uint8_t> waiting_;  // received, not yet delivered or read

  pc::UartRules rules_;  // MCR, IER and the hooked handler

  RealtimeWire wire_;  // last: its thread stops before the rest goes
};

}  // namespace host
