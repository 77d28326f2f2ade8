#include "host/serial/realtime_wire.h"

#include <algorithm>
#include <utility>

namespace host {
namespace {

using devices::Micros;

Micros char_time(const pc::LineSettings& settings) {
  return Micros{settings.char_time_us()};
}

}  // namespace

bool RealtimeWire::later(const Event& a, const Event& b) {
  return a.when != b.when ? a.when > b.when : a.seq > b.seq;
}

RealtimeWire::RealtimeWire(std::function<void(uint8_t)> to_pc, bool speed_only)
    : to_pc_(std::move(to_pc)), speed_only_(speed_only), epoch_(std::chrono::steady_clock::now()) {}

RealtimeWire::~RealtimeWire() {
  stop();
}

void RealtimeWire::start(devices::Device& device) {
  {
    std::lock_guard lock(mutex_);
    device_ = &device;
    device.connect(*this);
  }
  thread_ = std::thread([this] { run(); });
}

void RealtimeWire::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Micros RealtimeWire::now() const {
  return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - epoch_);
}

void RealtimeWire::schedule(Micros when, std::function<void()> fn, bool unlocked) {
  queue_.push_back(Event{when, next_seq_++, std::move(fn), unlocked});
  std::push_heap(queue_.begin(), queue_.end(), later);
}

void RealtimeWire::send(uint8_t byte, Micros not_before) {
  const Micros start = std::max({now(), not_before, to_pc_end_});
  to_pc_end_ = start + char_time(settings_);
  if (after_run_) {
    to_pc_bytes_.emplace_back(to_pc_end_, byte);
    return;
  }
  schedule(
      to_pc_end_, [this, byte] { to_pc_(byte); }, true);
}

void RealtimeWire::call_at(Micros when, std::function<void()> fn) {
  schedule(when, std::move(fn), false);
}

Micros RealtimeWire::send_queue_end() const {
  return std::max(to_pc_end_, now());
}

void RealtimeWire::pc_transmit(uint8_t byte) {
  {
    std::lock_guard lock(mutex_);
    const Micros start = std::max(now(), to_device_end_);
    to_device_end_ = start + char_time(settings_);
    schedule(
        to_device_end_, [this, byte] { device_->received(byte); }, false);
  }
  changed_.notify_all();
}

void RealtimeWire::pc_byte_arrived(uint8_t byte) {
  {
    std::lock_guard lock(mutex_);
    schedule(
        now(), [this, byte] { device_->received(byte); }, false);
  }
  changed_.notify_all();
}

bool RealtimeWire::pc_transmitter_empty() const {
  std::lock_guard lock(mutex_);
  return to_device_end_ - now() <= char_time(settings_);
}

void RealtimeWire::pc_set_line_settings(const pc::LineSettings& settings) {
  {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    schedule(
        now(), [this, settings] { device_->line_settings_changed(settings); }, false);
  }
  changed_.notify_all();
}

void RealtimeWire::pc_set_modem_lines(bool dtr, bool rts, bool tell_always) {
  {
    std::lock_guard lock(mutex_);
    if (dtr == dtr_ && rts == rts_ && !tell_always) return;
    dtr_ = dtr;
    rts_ = rts;
    schedule(
        now(), [this, dtr, rts] { device_->modem_lines_changed(dtr, rts); }, false);
  }
  changed_.notify_all();
}

void RealtimeWire::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    schedule(now(), std::move(fn), true);
  }
  changed_.notify_all();
}

void RealtimeWire::with_device(const std::function<void(devices::Device&)>& fn) {
  {
    std::lock_guard lock(mutex_);
    fn(*device_);
  }
  changed_.notify_all();
}

void RealtimeWire::deliver_in_runs(std::function<void()> after_run) {
  after_run_ = std::move(after_run);
}

// Waits for the earliest deadline (or for something new to be scheduled), then runs what is
// due in time order. Deadlines are absolute, so late wake-ups do not add up.
void RealtimeWire::run() {
  std::unique_lock lock(mutex_);
  std::vector<uint8_t> run_of_bytes;
  while (!stopping_) {
    // The next run of the device's bytes is handed over when its last byte has arrived.
    size_t run_length = 0;
    Micros run_at = Micros::max();
    if (!to_pc_bytes_.empty()) {
      const Micros first = to_pc_bytes_.front().first;
      while (run_length < to_pc_bytes_.size() && run_length < run_bytes &&
             to_pc_bytes_[run_length].first <= first + run_span)
        ++run_length;
      run_at = to_pc_bytes_[run_length - 1].first;
    }
    if (queue_.empty() && run_length == 0) {
      changed_.wait(lock);
      continue;
    }
    const bool run_first = run_length > 0 && (queue_.empty() || run_at <= queue_.front().when);
    const auto deadline = epoch_ + (run_first ? run_at : queue_.front().when);
    if (std::chrono::steady_clock::now() < deadline) {
      changed_.wait_until(lock, deadline);
      continue;
    }
    if (run_first) {
      run_of_bytes.clear();
      for (size_t i = 0; i < run_length; ++i) {
        run_of_bytes.push_back(to_pc_bytes_.front().second);
        to_pc_bytes_.pop_front();
      }
      lock.unlock();
      for (const uint8_t byte : run_of_bytes) to_pc_(byte);
      after_run_();
      lock.lock();
      continue;
    }
    std::pop_heap(queue_.begin(), queue_.end(), later);
    Event event = std::move(queue_.back());
    queue_.pop_back();
    if (event.unlocked) {
      lock.unlock();
      event.fn();
      lock.lock();
    } else {
      event.fn();
    }
  }
}

}  // namespace host
