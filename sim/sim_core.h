#pragma once
// The virtual PC's insides, shared by its source files: one queue of events at absolute
// virtual times, the state of each line, and the clock, console and interrupt flag that the
// program is handed. Private to sim.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/uart_rules.h"
#include "sim/files.h"
#include "sim/log_window.h"
#include "sim/virtual_pc.h"

namespace sim {

using Us = int64_t;  // virtual microseconds since power-on
inline constexpr Us never = std::numeric_limits<Us>::max();

// The receiver keeps at most this many bytes for polled reads; later ones are dropped.
inline constexpr size_t receive_buffer_limit = 4096;
// Bytes that arrive while interrupts are disabled wait for enable(), at most this many.
inline constexpr size_t pending_limit = 4096;
// A program still running this long after it was asked to end at the time limit is hung: the
// run is stopped with a message rather than left to spin for ever.
inline constexpr Us overrun_us = 10LL * 60 * 1000000;
// A send_timeout event is logged after this many transmitter_empty reads in a row were false.
inline constexpr uint32_t send_timeout_reads = 10000;
// The BIOS tick count goes back to 0 when it reaches this value (24 hours of ticks).
inline constexpr uint32_t ticks_per_day = 0x1800B0;

enum class EventKind : uint8_t {
  from_device,  // a byte from the device reaches the UART
  to_device,    // a byte from the PC reaches the device
  keys,         // a keyboard script's bytes become available
  quit,         // the program is asked to end
  time_limit,   // ... because the time limit was reached
  overrun,      // ... and it is still running long after
  tick,         // a timer tick boundary while a tick hook is set
  shot,         // a screen shot is taken
  call,         // a function of a device or a test
};

struct Event {
  Us time = 0;
  uint64_t seq = 0;  // insertion order: events at the same time run in the order scheduled
  EventKind kind = EventKind::call;
  uint8_t line = 0;
  uint8_t byte = 0;
  uint32_t index = 0;  // keyboard script, screen shot, or generation of a tick/limit event
  std::function<void()> fn;
};

struct VirtualLine::State {
  int index = 0;
  bool present = true;
  bool unplugged = false;  // the device has gone away (VirtualLine::unplug)
  bool lost = false;       // ... and the program has not found the line again since
  std::unique_ptr<devices::Device> device;

  pc::LineSettings settings;
  // MCR, IER and the hooked handler. No lock: the program and its interrupts share a thread.
  pc::UartRules uart;
  std::deque<uint8_t> received;  // bytes waiting for a polled receive()

  // Transmitter: the byte written last starts shifting out at tx_start (until then it sits
  // in the holding register) and has left the shift register at tx_end.
  Us tx_start = 0;
  Us tx_end = 0;
  bool stuck = false;
  uint64_t status_reads = 0;
  uint32_t false_reads = 0;  // transmitter_empty reads in a row that were false

  Us rx_end = 0;  // when the last byte the device queued arrives

  LogWindow<std::vector<LineEvent>> events{LogLimits{}.first_events, LogLimits{}.last_events};
  LogWindow<std::string> to_device{LogLimits{}.first_bytes, LogLimits{}.last_bytes};

  void log(Us time, LineEventKind kind, uint32_t value = 0) {
    events.push_back(LineEvent{Time{time}, kind, value, {}});
  }
};

struct VirtualPc::Impl final : pc::InterruptLock, pc::Clock, pc::Console {
  Impl(VirtualPc& owner, pc::Adapter adapter, Costs costs);

  // --- the event queue ---
  void schedule(Us time, EventKind kind, uint8_t line = 0, uint8_t byte = 0, uint32_t index = 0,
                std::function<void()> fn = {});
  // Moves time forward to target, running the events due on the way. Inside an event (a
  // device model, a receive handler, a test's function) time stands still.
  void advance_to(Us target) {
    if (dispatching_) return;
    if (next_time_ <= target) {
      run_until(target, false);
    } else if (target > now_) {
      now_ = target;
    }
  }
  void advance_by(Us cost) { advance_to(now_ + cost); }
  // Runs due events up to target; with stop_on_input, stops right after the first one that
  // makes a key or a received byte available. Returns whether it stopped early.
  bool run_until(Us target, bool stop_on_input);
  // Runs the earliest event, moving time to it. False when the queue is empty.
  bool run_next();
  void dispatch(Event& event);
  Event pop();

  // --- lines ---
  VirtualLine::State& line_state(int index) { return *lines[index]->state_; }
  void byte_from_device(int line, uint8_t byte);
  void deliver(VirtualLine::State& line, uint8_t byte);
  // The gate has opened (IER or OUT2 written): bytes held in the receiver while the line was
  // hooked with the gate shut raise the interrupt now, as the UART's pending cause does.
  void gate_opened(int line);
  void byte_to_device(int line, uint8_t byte);

  // --- ticks ---
  uint32_t tick_count() const;
  void schedule_next_tick();
  void run_tick_hook();

  // --- pc::InterruptLock ---
  void disable() override;
  void enable() override;

  // --- pc::Clock ---
  void wait_ms(uint32_t ms) override;
  uint32_t ticks() override;
  void set_tick_hook(pc::TickHook hook, void* context) override;
  void spin(uint32_t iterations) override;
  int64_t now_us() override;

  // --- pc::Console ---
  bool key_waiting() override;
  int read_key() override;
  int read_key_echo() override;
  void write(std::string_view text) override;
  bool quit_requested() override;
  void idle(uint32_t timeout_ms) override;
  void report(std::string_view line) override;
  int64_t key_waited_us() override { return key_waited_; }

  void request_quit(bool by_time_limit);
  void take_shot(ScreenShot& shot) const;

  Costs costs;
  Us key_poll_us, lock_us, register_us, clock_us;

  Us now_ = 0;
  Us next_time_ = never;
  uint64_t seq_ = 0;
  bool dispatching_ = false;
  bool input_arrived_ = false;
  std::vector<Event> queue_;  // a min-heap on (time, seq)

  bool locked_ = false;
  std::vector<std::pair<int, uint8_t>> pending_;  // bytes that arrived while locked
  bool tick_pending_ = false;

  pc::TickHook tick_hook_ = nullptr;
  void* tick_context_ = nullptr;
  uint32_t tick_generation_ = 0;
  uint32_t start_ticks_ = 0;
  double spin_ns_ = 0;  // the fraction of a microsecond that spins have not yet spent

  std::deque<uint8_t> keys_;
  std::deque<Us> key_arrivals_;                  // when each of keys_ became available
  Us key_waited_ = 0;                            // of the key read last
  std::map<uint32_t, std::string> key_scripts_;  // by number, until typed
  uint32_t next_key_script_ = 0;
  bool quit_ = false;
  bool hit_limit_ = false;
  uint32_t limit_generation_ = 0;

  LogWindow<std::string> console_output{LogLimits{}.first_bytes, LogLimits{}.last_bytes};
  std::vector<std::string> reports;
  pc::VideoAdapter video;
  FaultyFiles files{pc::system_files()};
  std::deque<ScreenShot> shots;
  std::array<std::unique_ptr<VirtualLine>, 2> lines;
  pc::Pc pc;
};

}  // namespace sim
