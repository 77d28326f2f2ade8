#pragma once
// The rules of the UART's receive interrupt, kept in one place for every kind of SerialLine
// (a tty, a built-in port, a virtual line, one with nothing behind it):
//
//   The gate. A received byte reaches the program's handler only while a handler is hooked,
//   IER bit 0 (received data) is set and OUT2 is on: on the PC the UART raises its interrupt
//   only for an enabled cause, and OUT2 connects that interrupt to the interrupt controller.
//   Otherwise the byte waits in the receiver for a polled receive(); if a handler is hooked,
//   the waiting bytes are delivered, in order, once the gate opens, as the UART raises its
//   interrupt for a cause already pending when that cause is enabled.
//
//   Hooking discards what arrived before. Bytes that came while nothing was hooked belong to
//   no handler and are never delivered, also not to the next one.
//
//   Release stops delivery before it returns. The handler is taken away with the interrupt
//   lock held, so a delivery under way (which holds the lock) is over first and none begins
//   after; then the line waits out what it still has under way itself.
//
// A line keeps its own bytes (a driver's buffer, a device model's queue) and the registers
// here, and asks here before each delivery. A decorator of a line (the capture's recorder)
// leaves the rules to the line it wraps, whose registers are the real ones.

#include <atomic>
#include <cstdint>

#include "platform/serial.h"

namespace pc {

class UartRules {
 public:
  // What became of a byte taken from the device before its delivery.
  enum class Delivery {
    delivered,  // the handler has it
    held,       // still hooked, but IER or OUT2 is off: the line keeps it for later
    dropped,    // released or hooked again since: it is for no handler
  };

  // lock is the machine's interrupt lock, held while the handler changes. nullptr where the
  // program and its interrupts run on one thread (the simulation), which needs none.
  explicit UartRules(InterruptLock* lock = nullptr) : lock_(lock) {}
  UartRules(const UartRules&) = delete;
  UartRules& operator=(const UartRules&) = delete;

  // --- registers; any thread ---
  uint8_t modem_control() const { return mcr_; }
  // Returns the value before.
  uint8_t set_modem_control(uint8_t mcr) { return mcr_.exchange(mcr); }
  uint8_t interrupt_enable() const { return ier_; }
  uint8_t set_interrupt_enable(uint8_t ier) { return ier_.exchange(ier); }

  // --- the interrupt ---
  bool hooked() const { return hooked_; }
  // The gate is open: a byte received now is the handler's.
  bool delivers() const { return hooked_ && (ier_ & ier_received_data) && (mcr_ & mcr_out2); }
  // Counts hooks and releases. A byte taken from the device under one count is not for a
  // handler hooked under another.
  uint64_t generation() const { return generation_; }

  // Hooks handler (nullptr: nothing is hooked). discard() first empties what the line holds,
  // so that nothing received before reaches the new handler.
  template <class Discard>
  void hook(ReceiveHandler handler, void* context, Discard&& discard) {
    discard();
    set_handler(handler, context);
  }

  // Unhooks. settle() then waits out what the line still has under way itself (a read begun
  // before, bytes held while interrupts were off); after it, nothing is delivered.
  template <class Settle>
  void release(Settle&& settle) {
    set_handler(nullptr, nullptr);
    settle();
  }
  void release() {
    release([] {});
  }

  // The interrupt, with the interrupt lock held: hands byte to the handler if the gate is
  // open. Returns whether it did.
  bool deliver(uint8_t byte) const {
    if (!delivers()) return false;
    handler_(context_, byte);
    return true;
  }
  // The same for a byte taken from the device while generation() was since.
  Delivery deliver(uint8_t byte, uint64_t since) const {
    if (!hooked_ || generation_ != since) return Delivery::dropped;
    return deliver(byte) ? Delivery::delivered : Delivery::held;
  }

 private:
  void set_handler(ReceiveHandler handler, void* context) {
    if (lock_) lock_->disable();
    handler_ = handler;
    context_ = context;
    ++generation_;
    hooked_ = handler != nullptr;
    if (lock_) lock_->enable();
  }

  InterruptLock* const lock_;
  std::atomic<uint8_t> mcr_{0};
  std::atomic<uint8_t> ier_{0};
  std::atomic<bool> hooked_{false};
  std::atomic<uint64_t> generation_{0};
  // Written with the interrupt lock held, read by deliver() with it held.
  ReceiveHandler handler_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace pc
