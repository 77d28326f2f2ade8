#include "report/reading/connection.h"

#include <algorithm>

#include "controller/probe.h"

namespace report {

namespace {

using capture::Kind;

constexpr size_t ring_capacity = controller::ring_size - 1;  // a full ring drops the new byte
// A poll that completed nothing waits poll_interval_ms, and the poll itself takes a little
// time: at least a microsecond.
constexpr int64_t poll_period_us = int64_t{controller::poll_interval_ms} * 1000 + 1;

}  // namespace

void Connection::port_event(const capture::Event& e) {
  const int port = e.port & 1;
  PortState& p = ports_[port];
  if (screen_ == Screen::connecting) run_polls(e.time_us);
  switch (e.kind) {
    case Kind::settings:
      p.at_9600 = e.settings == pc::line_settings_from_bios(pc::bios_9600_8n1);
      p.at_1200 = e.settings == pc::line_settings_from_bios(pc::bios_1200_7n1);
      return;
    case Kind::hook:
      hooked(port, e.time_us);
      return;
    case Kind::release:
      released(port, e.time_us);
      return;
    case Kind::tx:
      if (!p.at_9600 || screen_ != Screen::connecting || port != probe_port_) return;
      command(port, e.value, e.time_us);
      return;
    case Kind::rx:
      received(port, static_cast<uint8_t>(e.value), e.time_us);
      return;
    default:
      return;
  }
}

void Connection::hooked(int port, int64_t time_us) {
  PortState& p = ports_[port];
  p.hooked = true;
  if (screen_ == Screen::connecting && step_ == Step::probing) {
    // A probe starts from an empty ring and decoder; the first port's opens an attempt.
    if (!attempt_open_) begin_attempt(time_us);
    ring_.clear();
    decoder_ = controller::Decoder{};
    relative_left_ = 0;
    probe_port_ = port;
    has_range_ = false;
    has_version_ = false;
    ready_seen_ = false;
  } else if (screen_ == Screen::connecting && port == probe_port_ && p.at_1200) {
    step_ = Step::await_ready;
  }
}

void Connection::released(int port, int64_t time_us) {
  ports_[port].hooked = false;
  if (port == current_port_) {
    // The port of the test loop let go: Reset, or the end of the program.
    listener_.let_go(time_us);
    return;
  }
  if (screen_ != Screen::connecting || port != probe_port_) return;
  if (step_ == Step::await_ready) {
    step_ = Step::between;  // no ready byte came
  } else if (step_ == Step::flush) {
    ring_.clear();  // the handshake's start empties the ring
    step_ = Step::between;
  } else if (step_ == Step::probing || step_ == Step::range_polls) {
    polls_left_ = 0;
    step_ = Step::probing;
    if (port == 1 && attempt_open_) {
      // Neither port answered: "Controller Error !".
      ConnectionAttempt& a = facts_.attempts.back();
      a.outcome = ConnectionAttempt::Outcome::error_screen;
      a.end_us = time_us;
      attempt_open_ = false;
      listener_.not_found();
    }
  }
}

// A command of the probe or the handshake, sent on the port being probed at 9600 baud.
void Connection::command(int port, uint32_t command, int64_t time_us) {
  switch (command) {
    case controller::cmd_range:
      step_ = Step::range_polls;
      start_polls(controller::range_polls, time_us);
      return;
    case controller::cmd_quiet:
      if (step_ != Step::range_polls) return;  // the probe's own, before R
      end_polls(time_us);
      if (has_range_) step_ = Step::flush;
      return;
    case controller::cmd_version:
      end_polls(time_us);
      step_ = Step::version_polls;
      start_polls(controller::reply_polls, time_us);
      return;
    case controller::cmd_c:
      end_polls(time_us);
      step_ = Step::c_polls;
      start_polls(controller::reply_polls, time_us);
      return;
    case controller::cmd_s:
      end_polls(time_us);
      step_ = Step::between;
      return;
    case controller::cmd_a:
      end_polls(time_us);
      if (has_range_) start_test_loop(port, time_us);
      return;
    default:
      return;
  }
}

void Connection::received(int port, uint8_t byte, int64_t time_us) {
  PortState& p = ports_[port];
  ++p.wire.bytes;
  p.last_rx_us = std::max(p.last_rx_us, time_us);
  if (!p.hooked) return;
  if (ring_.size() >= ring_capacity) {
    ++p.wire.ring_dropped;
    return;
  }
  // A byte at another line setting still reaches the ring; only the 1200-baud phase's reader
  // and the decoder's own rules look at it.
  ring_time_us_ = std::max(ring_time_us_, p.last_rx_us);
  ring_.push_back({ring_time_us_, static_cast<uint8_t>(port), byte});
  if (!p.at_9600 && step_ != Step::await_ready && screen_ == Screen::connecting) return;
  drain(ring_time_us_);
}

bool Connection::decode(const RingByte& rb, int16_t& x, int16_t& y) {
  PortState& p = ports_[rb.port];
  if (relative_byte(rb, p)) return false;
  // A report's first byte, while no report is under way.
  if (decoder_.report_count == 0 && (rb.byte & 0xF0) == 0xC0 && out_of_step_) {
    ++p.wire.resynchronised;
    out_of_step_ = false;
  }
  const controller::DecodedByte d = controller::decode_byte(decoder_, rb.byte);
  switch (d.meaning) {
    case controller::ByteMeaning::report:
      return report(d, rb.time_us, p, x, y);
    case controller::ByteMeaning::relative:
      relative_left_ = 2;
      relative_last_us_ = rb.time_us;
      return false;
    case controller::ByteMeaning::clear:
      ++p.wire.clear_commands;
      return false;
    case controller::ByteMeaning::stray:
      ++p.wire.stray;
      out_of_step_ = true;
      return false;
    default:
      return false;
  }
}

bool Connection::relative_byte(const RingByte& rb, PortState& p) {
  if (relative_left_ == 0) return false;
  // The decoder waits a bounded time for each further byte of a relative report.
  if (rb.time_us - relative_last_us_ <= controller::relative_byte_wait_us) {
    controller::add_relative_byte(decoder_, 3 - relative_left_, rb.byte);
    relative_last_us_ = rb.time_us;
    if (--relative_left_ == 0) ++p.wire.relative;
    return true;
  }
  relative_left_ = 0;
  ++p.wire.stray;
  out_of_step_ = true;
  return false;
}

bool Connection::report(const controller::DecodedByte& d, int64_t time_us, PortState& p, int16_t& x,
                        int16_t& y) {
  // A data byte has bit 7 clear: one with it set is the next report's first byte, taken into
  // this one because a byte of it was lost.
  for (int i = 1; i < 5; ++i) {
    if ((decoder_.report_bytes[i] & 0x80) != 0) {
      ++p.wire.cut_reports;
      out_of_step_ = true;
      break;
    }
  }
  const Sample s{time_us, d.x, d.y};
  if (d.kind == controller::report_reply) {
    ++p.wire.replies;
    listener_.report(d.kind, s);
    x = d.x;
    y = d.y;
    return true;
  }
  if (controller::is_touch_report(d.kind)) {
    ++p.wire.reports;
    const bool drawn = screen_ == Screen::test_loop || screen_ == Screen::free_drawing;
    if (drawn && has_range_ && (d.x > x_range_ || d.y > y_range_)) ++p.wire.out_of_range;
  }
  listener_.report(d.kind, s);
  return false;
}

void Connection::start_polls(int count, int64_t time_us) {
  polls_left_ = count;
  next_poll_us_ = time_us;
}

// The polls that are due by `time_us`, each taking at most one byte that had arrived.
void Connection::run_polls(int64_t time_us) {
  while (polls_left_ > 0 && next_poll_us_ <= time_us) {
    if (!ring_.empty() && ring_.front().time_us <= next_poll_us_) {
      const RingByte rb = ring_.front();
      ring_.pop_front();
      int16_t x = 0;
      int16_t y = 0;
      if (decode(rb, x, y)) {
        polls_left_ = 0;
        reply(x, y);
        return;
      }
    }
    --polls_left_;
    next_poll_us_ += poll_period_us;
  }
}

// The program sent its next command: the polls are over. Polls stop before their count only at
// a reply, so one that stopped early took the reply that waited in the ring.
void Connection::end_polls(int64_t time_us) {
  run_polls(time_us);
  while (polls_left_ > 0 && !ring_.empty()) {
    const RingByte rb = ring_.front();
    ring_.pop_front();
    int16_t x = 0;
    int16_t y = 0;
    if (decode(rb, x, y)) {
      reply(x, y);
      break;
    }
  }
  polls_left_ = 0;
}

void Connection::drain(int64_t time_us) {
  switch (screen_) {
    case Screen::test_loop:
    case Screen::free_drawing:
      while (!ring_.empty()) {
        const RingByte rb = ring_.front();
        ring_.pop_front();
        int16_t x = 0;
        int16_t y = 0;
        decode(rb, x, y);
      }
      return;
    case Screen::connecting:
      if (step_ == Step::await_ready) {
        while (!ring_.empty()) {
          const uint8_t b = ring_.front().byte;
          ring_.pop_front();
          if (b == controller::ready_byte) {
            ready_seen_ = true;
            step_ = Step::between;
            return;
          }
        }
      } else {
        run_polls(time_us);
      }
      return;
    default:
      return;  // the ring waits: a tolerance being typed, the error screen
  }
}

// A controller reply answers the poll in progress: the probe's the coordinate range, V's the
// firmware version (X: the upper five bits the major, the lower seven the minor version).
void Connection::reply(int16_t x, int16_t y) {
  if (step_ == Step::range_polls) {
    has_range_ = true;
    x_range_ = x;
    y_range_ = y;
  } else if (step_ == Step::version_polls) {
    has_version_ = true;
    version_major_ = x / 128;
    version_minor_ = x % 128;
  }
}

// A connection attempt starts from an empty ring and decoder, in Line mode.
void Connection::begin_attempt(int64_t time_us) {
  ConnectionAttempt a;
  a.index = attempt_number() + 1;
  a.start_us = time_us;
  facts_.attempts.push_back(a);
  attempt_open_ = true;
  listener_.attempt_started();
}

// The handshake's last command: the test loop takes over, in Line mode, armed.
void Connection::start_test_loop(int port, int64_t time_us) {
  Controller& c = facts_.controller;
  if (!c.found) {
    c.found = true;
    c.port = port;
    c.x_range = x_range_;
    c.y_range = y_range_;
    c.has_version = has_version_;
    c.version_major = version_major_;
    c.version_minor = version_minor_;
  }
  if (attempt_open_) {
    ConnectionAttempt& a = facts_.attempts.back();
    a.outcome = ConnectionAttempt::Outcome::found;
    a.port = port;
    a.x_range = x_range_;
    a.y_range = y_range_;
    a.version_answered = has_version_;
    a.version_major = has_version_ ? version_major_ : 0;
    a.version_minor = has_version_ ? version_minor_ : 0;
    a.ready_seen = ready_seen_;
    a.found_us = time_us;
    attempt_open_ = false;
  }
  ++facts_.connections;
  current_port_ = port;
  listener_.found(time_us);
}

void Connection::end(int64_t time_us, bool reset) {
  if (current_port_ >= 0 && !facts_.attempts.empty()) {
    ConnectionAttempt& a = facts_.attempts.back();
    a.end_us = time_us;
    a.reset = reset;
  }
  current_port_ = -1;
  probe_port_ = -1;
  step_ = Step::probing;
  polls_left_ = 0;
}

void Connection::retry() {
  step_ = Step::probing;
}

void Connection::finish(int64_t end_us) {
  if (attempt_open_) facts_.attempts.back().end_us = end_us;
  if (facts_.controller.found) {
    Wire wire = ports_[facts_.controller.port].wire;
    wire.lost = facts_.wire.lost;
    facts_.wire = wire;
  }
}

}  // namespace report
