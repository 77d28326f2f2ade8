#include "host/serial/builtin_port.h"

#include <utility>

namespace host {

BuiltinPort::BuiltinPort(std::unique_ptr<devices::Device> device, pc::InterruptLock& interrupts,
                         std::function<void()> wake, ProgramWait* program_wait)
    : device_(std::move(device)),
      interrupts_(interrupts),
      wake_(std::move(wake)),
      rules_(&interrupts),
      wire_([this](uint8_t byte) { arrived(byte); }) {
  // A run of bytes wakes the program once, and not at all when the program's wait delivers it.
  wire_.deliver_in_runs([this](bool in_program_wait) { return deliver_waiting(!in_program_wait); });
  wire_.serve_from(program_wait);
  wire_.start(*device_);
}

BuiltinPort::~BuiltinPort() {
  wire_.stop();
}

pc::LineSettings BuiltinPort::line_settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void BuiltinPort::set_line_settings(const pc::LineSettings& settings) {
  {
    std::lock_guard lock(mutex_);
    settings_ = settings;
  }
  wire_.pc_set_line_settings(settings);
}

void BuiltinPort::set_modem_control(uint8_t mcr) {
  rules_.set_modem_control(mcr);
  wire_.pc_set_modem_lines(mcr & pc::mcr_dtr, mcr & pc::mcr_rts);
  wire_.post([this] { deliver_waiting(true); });
}

void BuiltinPort::set_interrupt_enable(uint8_t ier) {
  rules_.set_interrupt_enable(ier);
  wire_.post([this] { deliver_waiting(true); });
}

bool BuiltinPort::transmitter_empty() {
  return wire_.pc_transmitter_empty();
}

void BuiltinPort::transmit(uint8_t byte) {
  wire_.pc_transmit(byte);
}

int BuiltinPort::receive() {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) return -1;
  const uint8_t byte = waiting_.front();
  waiting_.pop_front();
  return byte;
}

size_t BuiltinPort::bytes_waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void BuiltinPort::hook(pc::ReceiveHandler handler, void* context) {
  rules_.hook(handler, context, [this] {
    std::lock_guard lock(mutex_);
    waiting_.clear();
  });
  wire_.post([this] { deliver_waiting(true); });
}

void BuiltinPort::release() {
  rules_.release();
}

// Where the wire's work runs, without its lock; delivered when its run of bytes is over.
void BuiltinPort::arrived(uint8_t byte) {
  {
    std::lock_guard lock(mutex_);
    // A full buffer drops the newest byte, as a tty's does.
    if (waiting_.size() < receive_buffer_size) waiting_.push_back(byte);
  }
}

// The interrupt: while the gate is open, what waits, up to interrupt_bytes for each time the
// interrupt lock is taken (on the wire's thread that costs a barrier of the whole process, see
// interrupts.h); a byte stays waiting otherwise. Returns whether the handler got any.
bool BuiltinPort::deliver_waiting(bool wake) {
  bool delivered = false;
  size_t taken = 0;
  do {
    taken = 0;
    pc::InterruptsDisabled off(interrupts_);
    while (taken < interrupt_bytes && rules_.delivers()) {
      uint8_t byte = 0;
      {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) break;
        byte = waiting_.front();
        waiting_.pop_front();
      }
      rules_.deliver(byte);
      ++taken;
    }
    if (taken > 0) delivered = true;
  } while (taken == interrupt_bytes);
  if (delivered && wake && wake_) wake_();
  return delivered;
}

}  // namespace host
