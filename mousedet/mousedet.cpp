#include "mousedet/mousedet.h"

#include <atomic>
#include <string>

#include "mousedet/probe.h"

namespace mousedet {

namespace {

// Shared between the busy loop and the tick handlers, which run in interrupt context (on the
// host, on the timer thread): the loop reads both afresh on every pass.
struct Calibration {
  pc::Clock* clock = nullptr;
  std::atomic<uint32_t> blocks{0};
  std::atomic<bool> stop{false};
};

void second_stage(void* context);

// The first tick after the hook was set starts the count; the time before it is discarded.
void first_stage(void* context) {
  auto& c = *static_cast<Calibration*>(context);
  c.blocks.store(0);
  c.clock->set_tick_hook(second_stage, context);
}

// The next tick ends it, so the count covers exactly one tick period.
void second_stage(void* context) {
  static_cast<Calibration*>(context)->stop.store(true);
}

}  // namespace

void write_message(Probe& p, std::string_view text) {
  p.machine.console.write(text);
}

void calibrate_delay(Probe& p) {
  pc::Clock& clock = p.machine.clock;
  Calibration c;
  c.clock = &clock;
  {
    pc::InterruptsDisabled cli(p.machine.interrupts);
    clock.set_tick_hook(first_stage, &c);
  }
  while (!c.stop.load()) {
    clock.spin(calibration_block);
    c.blocks.fetch_add(1);
  }
  {
    pc::InterruptsDisabled cli(p.machine.interrupts);
    clock.set_tick_hook(nullptr, nullptr);
  }
  p.delay_count = c.blocks.load() * 2;
}

bool delay_units(Probe& p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (p.machine.console.quit_requested()) return false;
    p.machine.clock.spin(p.delay_count);
  }
  return true;
}

void save_uart(Probe& p) {
  p.snapshot.line = p.port->line_settings();
  p.snapshot.ier = p.port->interrupt_enable();
  p.snapshot.mcr = p.port->modem_control();
}

// 1200 baud (divisor 96), 8 data bits, no parity, 1 stop bit. IER is left as it is.
void program_uart(Probe& p) {
  p.port->set_line_settings(pc::mouse_probe_line);
}

// MCR first, so the mouse's supply is back as it was before the line changes speed.
void restore_uart(Probe& p) {
  p.port->set_modem_control(p.snapshot.mcr);
  p.port->set_interrupt_enable(p.snapshot.ier);
  p.port->set_line_settings(p.snapshot.line);
}

int read_uart_byte(Probe& p) {
  return p.port->receive();
}

namespace {

enum class Outcome { no_mouse, found, quit };

// One port: power the mouse down for 100 units and up again, then listen for its
// identification byte until the tick count has moved on by window_ticks. A byte that was
// already waiting is examined first; every byte other than the two identifications is
// dropped.
Outcome probe_port(Probe& p, MouseKind& kind) {
  save_uart(p);
  program_uart(p);
  p.port->set_modem_control(0x00);
  if (!delay_units(p, 100)) {
    restore_uart(p);
    return Outcome::quit;
  }
  p.port->set_modem_control(pc::mcr_dtr | pc::mcr_rts);

  pc::Clock& clock = p.machine.clock;
  const auto start = static_cast<uint16_t>(clock.ticks());
  // The difference is taken modulo 65536, so the window also ends across the low word's wrap
  // and when a tick was missed.
  while (static_cast<uint16_t>(static_cast<uint16_t>(clock.ticks()) - start) < window_ticks) {
    if (p.machine.console.quit_requested()) {
      restore_uart(p);
      return Outcome::quit;
    }
    const int byte = read_uart_byte(p);
    if (byte == microsoft_id) {
      kind = MouseKind::microsoft;
      break;
    }
    if (byte == mouse_systems_id) {
      kind = MouseKind::mouse_systems;
      break;
    }
  }
  if (kind == MouseKind::microsoft) write_message(p, "\r\nMicrosoft compatible mouse Found ");
  if (kind == MouseKind::mouse_systems) write_message(p, "\r\nMouse system mouse Found ");
  restore_uart(p);
  return kind == MouseKind::none ? Outcome::no_mouse : Outcome::found;
}

}  // namespace

int detect_mouse(Probe& p) {
  for (pc::PortIndex index : {pc::com1, pc::com2}) {
    if (p.machine.console.quit_requested()) return 1;
    p.port = &p.machine.port(index);
    write_message(p, "\r\nDetecting...COM" + std::to_string(index + 1));
    // A port the port table does not list is left alone and counts as one without a mouse.
    if (!p.port->present()) continue;
    MouseKind kind = MouseKind::none;
    switch (probe_port(p, kind)) {
      case Outcome::found:
        return 0;
      case Outcome::quit:
        return 1;
      case Outcome::no_mouse:
        break;
    }
  }
  write_message(p, "\r\nNo any mouse on your PC");
  return 1;
}

int run_mousedet(pc::Pc& machine) {
  Probe p{.machine = machine, .port = nullptr, .snapshot = {}, .delay_count = 0};
  write_message(p, banner);
  calibrate_delay(p);
  return detect_mouse(p);
}

}  // namespace mousedet
