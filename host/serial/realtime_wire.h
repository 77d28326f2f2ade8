#pragma once
// A device model's wire in real time: the device's timers run and bytes move each way at
// absolute deadlines on the steady clock, each byte taking one character time at the line
// settings in force.
//
// The next deadline is a timer (a timerfd). A thread of the wire's own waits on it; given the
// program's wait (program_wait.h), the timer is in that set too, added there first, so that
// while the program waits there it runs what falls due itself and the wire's thread sleeps on,
// as a tty line's reader does. Whoever runs the due work holds the wire's serving lock
// throughout, so that the events run one at a time and in time order, and the bytes reach the
// PC end in the order they arrive.
//
// One lock guards the wire and the device. Everything the device is told (received,
// line_settings_changed, modem_lines_changed, its call_at functions) runs with that lock held,
// on whichever thread runs the due work, and the device's calls into the wire come from there.
// Code outside that wants to drive the device (the window's mouse on a virtual touch panel)
// does so inside with_device(). The device's bytes reach the PC end through to_pc, which runs
// without the lock, so that it may take the PC's interrupt lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "devices/wire.h"
#include "host/serial/program_wait.h"

namespace host {

class RealtimeWire : public devices::Wire, private ProgramWait::Line {
 public:
  // speed_only: the PC end's settings carry their speed alone (a pseudo-terminal's).
  explicit RealtimeWire(std::function<void(uint8_t)> to_pc, bool speed_only = false);
  ~RealtimeWire() override;  // stop()
  RealtimeWire(const RealtimeWire&) = delete;
  RealtimeWire& operator=(const RealtimeWire&) = delete;

  // Before start(): the device's bytes reach the PC end in runs, as a UART's receive FIFO hands
  // them over: the bytes that arrive within run_span of the first (at most run_bytes) go to
  // to_pc together when the last of them has arrived, and after_run is called once behind
  // them. So a stream of touch reports costs the PC end one wake-up a report, not one a byte.
  // after_run is told whether the program's wait runs it (nobody need be woken then), and
  // returns whether the PC end's receive handler got bytes.
  void deliver_in_runs(std::function<bool(bool in_program_wait)> after_run);
  static constexpr devices::Micros run_span{5000};
  static constexpr size_t run_bytes = 16;

  // Before start(): the program's wait runs the due work while the program waits there.
  void serve_from(ProgramWait* program_wait) { program_wait_ = program_wait; }

  // Connects the device (which must outlive the wire, or stop() come first) and starts the
  // thread.
  void start(devices::Device& device);
  // Takes the timer out of the program's wait and stops the thread: nothing runs after.
  void stop();

  // --- the PC end; any thread, without the lock ---
  // A byte written to the transmitter: it starts when the bytes before it are out and reaches
  // the device one character time later.
  void pc_transmit(uint8_t byte);
  // A byte that has already crossed the line (read from a pseudo-terminal): received() now.
  void pc_byte_arrived(uint8_t byte);
  // The transmitter holding register is free: at most one byte is still being shifted out.
  bool pc_transmitter_empty() const;
  void pc_set_line_settings(const pc::LineSettings& settings);
  // modem_lines_changed when DTR or RTS changed, or always when told so.
  void pc_set_modem_lines(bool dtr, bool rts, bool tell_always = false);
  // Runs fn without the lock, after what is due now (on the wire's thread, or in the program's
  // wait).
  void post(std::function<void()> fn);
  // Runs fn with the lock held, for code outside that drives the device.
  void with_device(const std::function<void(devices::Device&)>& fn);

  // --- devices::Wire; called by the device, with the lock held ---
  devices::Micros now() const override;
  pc::LineSettings line_settings() const override { return settings_; }
  bool dtr() const override { return dtr_; }
  bool rts() const override { return rts_; }
  bool carries_character_format() const override { return !speed_only_; }
  void send(uint8_t byte, devices::Micros not_before = devices::Micros{0}) override;
  void call_at(devices::Micros when, std::function<void()> fn) override;
  void call_within(devices::Micros when, devices::Micros leeway, std::function<void()> fn) override;
  devices::Micros send_queue_end() const override;

 private:
  struct Event {
    devices::Micros when;
    uint64_t seq;
    std::function<void()> fn;
    bool unlocked;           // runs without the lock (bytes to the PC end, posted work)
    devices::Micros latest;  // when at the latest (call_within); else when
  };
  // What falls due next: an event of the queue, or the next run of the device's bytes (its
  // first run_length bytes), or nothing (when is Micros::max()).
  struct Next {
    devices::Micros when = devices::Micros::max();
    size_t run_length = 0;
  };
  static bool later(const Event& a, const Event& b);  // heap order: earliest on top
  void schedule(devices::Micros when, std::function<void()> fn, bool unlocked,
                devices::Micros latest = devices::Micros::min());
  Next next_run() const;
  Next next_due() const;
  // When the next work must run: the next run of bytes, or the earliest `latest` of the queue.
  devices::Micros wake_at() const;
  // Sets the timer to wake_at(), if it is not set to it already.
  void arm();
  // Runs what is due now, in time order, then arms the timer. Returns whether the PC end's
  // handler got bytes.
  bool run_due(bool in_program_wait);
  bool serve() override { return run_due(true); }
  void run();

  const std::function<void(uint8_t)> to_pc_;
  std::function<bool(bool)> after_run_;
  // With after_run_: the device's bytes on their way, in the order (and so the time) they
  // arrive.
  std::deque<std::pair<devices::Micros, uint8_t>> to_pc_bytes_;
  const bool speed_only_;
  const std::chrono::steady_clock::time_point epoch_;
  ProgramWait* program_wait_ = nullptr;
  // Held by whoever runs the due work (the wire's thread or the program's wait), from taking
  // the first event to the last event's end.
  std::mutex serve_mutex_;
  std::vector<uint8_t> run_of_bytes_;  // the run being handed over, under serve_mutex_
  mutable std::mutex mutex_;
  std::vector<Event> queue_;  // a heap, earliest first
  size_t leeway_events_ = 0;  // of them, those with a latest time beyond their time
  uint64_t next_seq_ = 0;
  std::atomic<bool> stopping_{false};
  devices::Device* device_ = nullptr;

  pc::LineSettings settings_;
  bool dtr_ = false;
  bool rts_ = false;
  devices::Micros to_pc_end_{0};      // when the device's last queued byte arrives
  devices::Micros to_device_end_{0};  // when the PC's last written byte arrives

  // The timer, at the next deadline (armed_; Micros::max(): not set), and the thread's set:
  // the timer and stop_fd_, an eventfd written to end the thread. Should they not be had, the
  // thread waits on changed_ for the deadline instead, and the program's wait has no part.
  int timer_fd_ = -1;
  int stop_fd_ = -1;
  int thread_set_ = -1;
  devices::Micros armed_ = devices::Micros::max();
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace host
