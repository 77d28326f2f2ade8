// A virtual COM port: the UART registers the program programs, a transmitter with a holding
// register and a shift register, a receiver, and the device model on the far end. Every byte
// takes one character time at the line settings in force when it was queued.

#include <algorithm>
#include <cstdio>

#include "sim/sim_core.h"

namespace sim {

namespace {

const char* kind_name(LineEventKind kind) {
  switch (kind) {
    case LineEventKind::line_settings:
      return "line_settings";
    case LineEventKind::modem_control:
      return "modem_control";
    case LineEventKind::interrupt_enable:
      return "interrupt_enable";
    case LineEventKind::hooked:
      return "hooked";
    case LineEventKind::released:
      return "released";
    case LineEventKind::to_device:
      return "to_device";
    case LineEventKind::from_device:
      return "from_device";
    case LineEventKind::delivered:
      return "delivered";
    case LineEventKind::send_timeout:
      return "send_timeout";
  }
  return "?";
}

}  // namespace

std::string describe(const LineEvent& event) {
  const long long t = event.time.count();
  char head[64];
  std::snprintf(head, sizeof head, "%lld.%06lld %s", t / 1000000, t % 1000000,
                kind_name(event.kind));
  std::string text = head;
  switch (event.kind) {
    case LineEventKind::line_settings:
      text += ' ';
      text += pc::describe(event.settings);
      break;
    case LineEventKind::hooked:
    case LineEventKind::released:
    case LineEventKind::send_timeout:
      break;
    default: {
      char value[16];
      std::snprintf(value, sizeof value, " %02X", static_cast<unsigned>(event.value));
      text += value;
    }
  }
  return text;
}

VirtualLine::VirtualLine(VirtualPc& owner, int index)
    : owner_(owner), state_(std::make_unique<State>()) {
  state_->index = index;
}

// --- what the program sees ---

bool VirtualLine::present() const {
  return state_->present;
}

pc::LineSettings VirtualLine::line_settings() const {
  return state_->settings;
}

void VirtualLine::set_line_settings(const pc::LineSettings& settings) {
  State& s = *state_;
  s.settings = settings;
  s.events.push_back(
      LineEvent{Time{owner_.impl_->now_}, LineEventKind::line_settings, 0, settings});
  if (!s.unplugged) s.lost = false;
  if (s.present && !s.unplugged && s.device) s.device->line_settings_changed(settings);
}

uint8_t VirtualLine::modem_control() const {
  return state_->uart.modem_control();
}

void VirtualLine::set_modem_control(uint8_t mcr) {
  State& s = *state_;
  const uint8_t lines = pc::mcr_dtr | pc::mcr_rts;
  const bool changed = ((s.uart.set_modem_control(mcr) ^ mcr) & lines) != 0;
  s.log(owner_.impl_->now_, LineEventKind::modem_control, mcr);
  if (changed && s.present && !s.unplugged && s.device) s.device->modem_lines_changed(dtr(), rts());
  owner_.impl_->gate_opened(s.index);
}

uint8_t VirtualLine::interrupt_enable() const {
  return state_->uart.interrupt_enable();
}

void VirtualLine::set_interrupt_enable(uint8_t ier) {
  state_->uart.set_interrupt_enable(ier);
  state_->log(owner_.impl_->now_, LineEventKind::interrupt_enable, ier);
  owner_.impl_->gate_opened(state_->index);
}

bool VirtualLine::transmitter_empty() {
  auto& impl = *owner_.impl_;
  impl.advance_by(impl.register_us);
  State& s = *state_;
  ++s.status_reads;
  // The holding register is full while the byte written last waits for the shift register.
  // A lost line takes nothing, as a tty whose device is gone.
  const bool empty = s.present && !s.stuck && !s.lost && s.tx_start <= impl.now_;
  if (empty) {
    s.false_reads = 0;
  } else if (++s.false_reads % send_timeout_reads == 0) {
    s.log(impl.now_, LineEventKind::send_timeout, s.false_reads);
  }
  return empty;
}

void VirtualLine::transmit(uint8_t byte) {
  State& s = *state_;
  // Nothing on the far end, a UART that sends nothing, or a device gone.
  if (!s.present || s.stuck || s.lost) return;
  auto& impl = *owner_.impl_;
  // A byte written while the holding register is full waits its turn too, so none is lost.
  const Us start = std::max(impl.now_, s.tx_end);
  s.tx_start = start;
  s.tx_end = start + s.settings.char_time_us();
  impl.schedule(s.tx_end, EventKind::to_device, static_cast<uint8_t>(s.index), byte);
}

int VirtualLine::receive() {
  auto& impl = *owner_.impl_;
  impl.advance_by(impl.register_us);
  State& s = *state_;
  if (s.received.empty()) return -1;
  const uint8_t byte = s.received.front();
  s.received.pop_front();
  return byte;
}

void VirtualLine::hook(pc::ReceiveHandler handler, void* context) {
  State& s = *state_;
  // What came before is for no handler: neither what waits to be polled nor what waits for
  // interrupts to come back on.
  s.uart.hook(handler, context, [&] {
    s.received.clear();
    std::erase_if(owner_.impl_->pending_, [&](const auto& p) { return p.first == s.index; });
  });
  if (!s.unplugged) s.lost = false;
  s.log(owner_.impl_->now_, LineEventKind::hooked);
}

bool VirtualLine::lost() const {
  return state_->lost;
}

void VirtualLine::release() {
  State& s = *state_;
  // Bytes that came while interrupts were off wait for enable(): none of them is delivered.
  s.uart.release([&] {
    std::erase_if(owner_.impl_->pending_, [&](const auto& p) { return p.first == s.index; });
  });
  s.log(owner_.impl_->now_, LineEventKind::released);
}

// --- what the device sees ---

devices::Micros VirtualLine::now() const {
  return Time{owner_.impl_->now_};
}

bool VirtualLine::dtr() const {
  return (state_->uart.modem_control() & pc::mcr_dtr) != 0;
}

bool VirtualLine::rts() const {
  return (state_->uart.modem_control() & pc::mcr_rts) != 0;
}

void VirtualLine::send(uint8_t byte, devices::Micros not_before) {
  State& s = *state_;
  if (!s.present) return;
  auto& impl = *owner_.impl_;
  const Us start = std::max({not_before.count(), impl.now_, s.rx_end});
  // A device may ask for any time; the end of time is as far as a byte can be put off.
  s.rx_end = start + std::min(s.settings.char_time_us(), never - start);
  impl.schedule(s.rx_end, EventKind::from_device, static_cast<uint8_t>(s.index), byte);
}

void VirtualLine::call_at(devices::Micros when, std::function<void()> fn) {
  auto& impl = *owner_.impl_;
  impl.schedule(std::max(when.count(), impl.now_), EventKind::call, 0, 0, 0, std::move(fn));
}

devices::Micros VirtualLine::send_queue_end() const {
  return Time{std::max(state_->rx_end, owner_.impl_->now_)};
}

// --- what a test sees ---

const std::vector<LineEvent>& VirtualLine::events() const {
  return state_->events.kept();
}

uint64_t VirtualLine::events_logged() const {
  return state_->events.total();
}

std::string VirtualLine::bytes_to_device() const {
  return state_->to_device.kept();
}

void VirtualLine::set_transmitter_stuck(bool stuck) {
  state_->stuck = stuck;
}

uint64_t VirtualLine::status_reads() const {
  return state_->status_reads;
}

size_t VirtualLine::bytes_waiting() const {
  return state_->received.size();
}

void VirtualLine::preset(const pc::LineSettings& settings, uint8_t mcr, uint8_t ier) {
  state_->settings = settings;
  state_->uart.set_modem_control(mcr);
  state_->uart.set_interrupt_enable(ier);
}

void VirtualLine::preset_received(uint8_t byte) {
  if (state_->received.size() < receive_buffer_limit) state_->received.push_back(byte);
}

void VirtualLine::unplug() {
  state_->unplugged = true;
  state_->lost = true;
}

void VirtualLine::plug_back() {
  state_->unplugged = false;
}

}  // namespace sim
