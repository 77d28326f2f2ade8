/*
 * Plays a device model in real time. Bytes and callbacks for the device become events in a heap
 * ordered by time; bytes for the program go there too, or into a queue of their own when they are
 * delivered in runs. Each change ends in arm(), which sets one timer for the next deadline, and
 * run_due() carries out what has fallen due, on the wire's thread or in the program's wait. Device
 * callbacks run with mutex_ held; deliveries to the program and posted functions run without it.
 */
#include "host/serial/realtime_wire.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace host {
namespace {

using devices::Micros;

Micros char_time(const pc::LineSettings& settings) {
  return Micros{settings.char_time_us()};
}

// A deadline further off than this (a capture's times may run to thousands of years) is waited
// for this long at a time, within what the steady clock's nanoseconds hold.
constexpr Micros farthest_wait = std::chrono::hours(24 * 365);

}  // namespace

// The standard heap functions keep the greatest element in front, so ordering by "later" puts the
// earliest there. Events of the same time run in the order they were scheduled, by seq.
bool RealtimeWire::later(const Event& a, const Event& b) {
  return a.when != b.when ? a.when > b.when : a.seq > b.seq;
}

RealtimeWire::RealtimeWire(std::function<void(uint8_t)> to_pc, bool speed_only)
    : to_pc_(std::move(to_pc)), speed_only_(speed_only), epoch_(std::chrono::steady_clock::now()) {
  // The steady clock is CLOCK_MONOTONIC: the timer's absolute times are the wire's.
  timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_set_ = epoll_create1(EPOLL_CLOEXEC);
  if (timer_fd_ < 0 || stop_fd_ < 0 || thread_set_ < 0) {
    // All three or none: the rest of the code tests one or two of them and takes the condition
    // variable's way when they are missing.
    for (int* fd : {&timer_fd_, &stop_fd_, &thread_set_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
}

RealtimeWire::~RealtimeWire() {
  stop();
  for (const int fd : {timer_fd_, stop_fd_, thread_set_})
    if (fd >= 0) ::close(fd);
}

void RealtimeWire::start(devices::Device& device) {
  {
    std::lock_guard lock(mutex_);
    device_ = &device;
    device.connect(*this);
  }
  if (thread_set_ >= 0) {
    // Into the program's wait first, then into the thread's (program_wait.h).
    if (program_wait_) program_wait_->add_line(timer_fd_, this);
    epoll_event timer{};
    timer.events = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
    timer.data.fd = timer_fd_;
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = stop_fd_;
    if (epoll_ctl(thread_set_, EPOLL_CTL_ADD, timer_fd_, &timer) != 0 ||
        epoll_ctl(thread_set_, EPOLL_CTL_ADD, stop_fd_, &stop) != 0) {
      // The thread cannot wait on the timer: it waits for the deadline alone.
      if (program_wait_) program_wait_->remove(timer_fd_);
      ::close(thread_set_);
      thread_set_ = -1;
    }
  }
  thread_ = std::thread([this] { run(); });
}

void RealtimeWire::stop() {
  if (program_wait_ && thread_set_ >= 0) program_wait_->remove(timer_fd_);
  program_wait_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so that run() cannot test it, miss the notification and then sleep.
    stopping_ = true;
  }
  changed_.notify_all();
  // The eventfd is never read, so it stays readable and ends the thread's epoll_wait even if the
  // thread gets there after this write.
  if (stop_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

Micros RealtimeWire::now() const {
  return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - epoch_);
}

void RealtimeWire::schedule(Micros when, std::function<void()> fn, bool unlocked, Micros latest) {
  latest = std::max(latest, when);
  if (latest > when) ++leeway_events_;
  queue_.push_back(Event{when, next_seq_++, std::move(fn), unlocked, latest});
  std::push_heap(queue_.begin(), queue_.end(), later);
}

void RealtimeWire::send(uint8_t byte, Micros not_before) {
  // A byte starts when the line is free: with 1000 us a character, now() 5000 and the previous
  // byte ending at 5400, it arrives at 6400. The timer is not armed here; run_due() and
  // with_device() do that once the device's code returns.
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

void RealtimeWire::call_within(Micros when, Micros leeway, std::function<void()> fn) {
  // Where when + leeway would overflow, the event gets no leeway.
  const Micros latest = leeway > Micros{0} && when < Micros::max() - leeway ? when + leeway : when;
  schedule(when, std::move(fn), false, latest);
}

Micros RealtimeWire::send_queue_end() const {
  return std::max(to_pc_end_, now());
}

void RealtimeWire::pc_transmit(uint8_t byte) {
  std::lock_guard lock(mutex_);
  const Micros start = std::max(now(), to_device_end_);
  to_device_end_ = start + char_time(settings_);
  schedule(
      to_device_end_, [this, byte] { device_->received(byte); }, false);
  arm();
}

void RealtimeWire::pc_byte_arrived(uint8_t byte) {
  std::lock_guard lock(mutex_);
  schedule(
      now(), [this, byte] { device_->received(byte); }, false);
  arm();
}

bool RealtimeWire::pc_transmitter_empty() const {
  std::lock_guard lock(mutex_);
  // True already while the last byte is on its way: at 1000 us a character, an end 900 us off
  // counts as empty, one 1500 us off does not.
  return to_device_end_ - now() <= char_time(settings_);
}

void RealtimeWire::pc_set_line_settings(const pc::LineSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  schedule(
      now(), [this, settings] { device_->line_settings_changed(settings); }, false);
  arm();
}

void RealtimeWire::pc_set_modem_lines(bool dtr, bool rts, bool tell_always) {
  std::lock_guard lock(mutex_);
  if (dtr == dtr_ && rts == rts_ && !tell_always) return;
  dtr_ = dtr;
  rts_ = rts;
  schedule(
      now(), [this, dtr, rts] { device_->modem_lines_changed(dtr, rts); }, false);
  arm();
}

void RealtimeWire::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  schedule(now(), std::move(fn), true);
  arm();
}

void RealtimeWire::with_device(const std::function<void(devices::Device&)>& fn) {
  std::lock_guard lock(mutex_);
  fn(*device_);
  arm();
}

void RealtimeWire::deliver_in_runs(std::function<bool(bool)> after_run) {
  after_run_ = std::move(after_run);
}

// The next run of the device's bytes is handed over when its last byte has arrived.
RealtimeWire::Next RealtimeWire::next_run() const {
  Next next;
  if (!to_pc_bytes_.empty()) {
    const Micros first = to_pc_bytes_.front().first;
    while (next.run_length < to_pc_bytes_.size() && next.run_length < run_bytes &&
           to_pc_bytes_[next.run_length].first <= first + run_span)
      ++next.run_length;
    // A byte added within the span moves this time back, but never past first + run_span.
    next.when = to_pc_bytes_[next.run_length - 1].first;
  }
  return next;
}

RealtimeWire::Next RealtimeWire::next_due() const {
  Next next = next_run();
  // An event before the run's end goes first; at the same time the bytes do.
  if (!queue_.empty() && queue_.front().when < next.when) next = Next{queue_.front().when, 0};
  return next;
}

Micros RealtimeWire::wake_at() const {
  Micros when = next_run().when;
  if (queue_.empty()) return when;
  if (leeway_events_ == 0) return std::min(when, queue_.front().when);
  // The heap is ordered by when, not latest, so all events are looked at. With one event due at
  // 1000 that may wait until 6000 and another due at 3000 without leeway, the wake-up is at 3000
  // and serves both.
  for (const Event& event : queue_) when = std::min(when, event.latest);
  return when;
}

// With the lock held. A time that has passed makes the timer readable at once.
void RealtimeWire::arm() {
  Micros when = wake_at();
  if (when != Micros::max()) when = std::min(when, now() + farthest_wait);
  if (when == armed_) return;
  armed_ = when;
  if (timer_fd_ < 0 || thread_set_ < 0) {
    changed_.notify_all();
    return;
  }
  itimerspec spec{};  // all zero: not set
  if (when != Micros::max()) {
    const auto at = (epoch_ + when).time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    spec.it_value.tv_sec = static_cast<time_t>(seconds.count());
    spec.it_value.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(at - seconds).count());
  }
  timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

// Deadlines are absolute, so late wake-ups do not add up.
bool RealtimeWire::run_due(bool in_program_wait) {
  // Held throughout, also while mutex_ is let go below, so that the program's wait and the wire's
  // thread cannot mix their deliveries; it guards run_of_bytes_ as well.
  std::lock_guard serving(serve_mutex_);
  std::unique_lock lock(mutex_);
  bool delivered = false;
  while (!stopping_) {
    const Next next = next_due();
    if (next.when == Micros::max() || now() < next.when) break;
    if (next.run_length > 0) {
      run_of_bytes_.clear();
      for (size_t i = 0; i < next.run_length; ++i) {
        run_of_bytes_.push_back(to_pc_bytes_.front().second);
        to_pc_bytes_.pop_front();
      }
      // The callbacks may call pc_transmit() and others that take this lock. What they schedule is
      // seen when the loop looks again.
      lock.unlock();
      for (const uint8_t byte : run_of_bytes_) to_pc_(byte);
      if (after_run_(in_program_wait)) delivered = true;
      lock.lock();
      continue;
    }
    std::pop_heap(queue_.begin(), queue_.end(), later);
    // Taken off the queue before it runs, since the function may schedule more and move the
    // queue's storage.
    Event event = std::move(queue_.back());
    queue_.pop_back();
    if (event.latest > event.when) --leeway_events_;
    if (event.unlocked) {
      lock.unlock();
      event.fn();
      lock.lock();
    } else {
      event.fn();
    }
  }
  arm();
  return delivered;
}

// Runs what is due, then sleeps until the timer goes off while the program is not waiting (or
// the deadline passes, without the timer), or the wire stops.
void RealtimeWire::run() {
  while (!stopping_) {
    run_due(false);
    if (thread_set_ >= 0) {
      epoll_event events[2];
      // Either descriptor leads back to the loop's test and run_due(). The timer is not read:
      // edge-triggered, it wakes nobody again until its next expiry.
      if (epoll_wait(thread_set_, events, 2, -1) < 0 && errno != EINTR) break;
      continue;
    }
    std::unique_lock lock(mutex_);
    // Looked at again under the lock: a stop() since the loop's test has already notified, and the
    // wait would miss it.
    if (stopping_) break;
    const Micros when = wake_at();
    if (when == Micros::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, epoch_ + std::min(when, now() + farthest_wait));
    }
  }
}

}  // namespace host
