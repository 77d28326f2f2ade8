#include "report/reading/capture_reader.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <limits>

#include "controller/linear_rule.h"
#include "controller/probe.h"
#include "controller/report_decoder.h"
#include "controller/touch_rule.h"

namespace report {

namespace {

using capture::Event;
using capture::Kind;

constexpr uint8_t key_esc = 0x1B;
constexpr uint8_t key_enter = 13;

// What the program is doing, as far as its keys and its line tell.
enum class Screen { connecting, error_screen, test_loop, free_drawing, tolerance_entry, ended };

// Where the connection flow stands, which tells who takes the bytes from the ring: the polls of
// the probe and the handshake take one byte each, 20 ms apart; the handshake's start empties
// the ring; its 1200-baud phase discards bytes up to the controller's ready byte; the test loop
// takes every byte as it comes.
enum class Step { probing, range_polls, flush, await_ready, between, version_polls, c_polls };

// A received byte waiting in the bench's receive ring.
struct RingByte {
  int64_t time_us = 0;
  uint8_t port = 0;
  uint8_t byte = 0;
};

constexpr size_t ring_capacity = controller::ring_size - 1;  // a full ring drops the new byte
// A poll that completed nothing waits poll_interval_ms, and the poll itself takes a little
// time: at least a microsecond.
constexpr int64_t poll_period_us = int64_t{controller::poll_interval_ms} * 1000 + 1;
using controller::ready_byte;

// One port's line as the program set it, and what came over it.
struct PortState {
  bool at_9600 = false;  // the line is at 9600 8N1, the controller's stream
  bool at_1200 = false;  // the handshake's 1200 7N1
  bool hooked = false;
  int64_t last_rx_us = 0;  // received bytes never go back in time, even in a damaged capture
  Wire wire;
};

// A touch countdown and the stroke it traces: the test loop has one, free drawing another.
struct Tracer {
  int16_t countdown = controller::touch_armed;  // as the test loop counts a touch down
  bool open = false;
  Stroke stroke;
  controller::LinearState linear;  // the Linear test's own state for this stroke
  // What the screen showed of it: the bench's Linear test runs in the test loop's own state,
  // shared by every stroke, and only on the samples drawn in Linear mode.
  int screen_failing_sample = 0;
  bool screen_decided = false;
};

// The test loop's own state, shared by every stroke: the last report drawn, and the Linear
// test's state, which Point mode's dots share.
struct BenchState {
  int16_t last_x = 0;
  int16_t last_y = 0;
  controller::LinearState linear;
};

}  // namespace

struct CaptureReader::State {
  State(const ReaderOptions& o, StrokeSink& s) : options(o), sink(s) {}

  ReaderOptions options;
  StrokeSink& sink;
  SessionFacts session;
  PortState ports[2];
  Screen screen = Screen::connecting;
  int current_port = -1;  // the port of the connection in the test loop
  Mode mode = Mode::unknown;
  Tracer test;
  Tracer free;
  bool swallow_key = false;  // the second byte of an extended key comes next
  bool entry_is_h = true;
  std::string entry_digits;

  // The bench's receive ring and decoder, one for both ports.
  std::deque<RingByte> ring;
  controller::Decoder decoder;
  int relative_left = 0;  // further bytes of a relative report still to come
  // Bytes that belonged to no message, or a cut report, came since the last report began.
  bool out_of_step = false;
  int64_t relative_last_us = 0;
  // The test loop's state, as handle_touch_report keeps it.
  BenchState bench;
  // The bytes in the ring are taken in the order they came, whichever port they came from: a
  // byte is never earlier than the one before it, even in a damaged capture.
  int64_t ring_time_us = 0;

  // The connection flow.
  Step step = Step::probing;
  int probe_port = -1;  // the port being probed or shaken hands with
  int polls_left = 0;
  int64_t next_poll_us = 0;
  bool has_range = false;
  int x_range = 0;
  int y_range = 0;
  bool has_version = false;
  int version_major = 0;
  int version_minor = 0;
  bool ready_seen = false;
  bool attempt_open = false;  // an attempt is under way and has no outcome yet
  // Keys typed during the search wait for the screen that reads them next.
  std::vector<std::pair<int64_t, uint8_t>> pending_keys;

  void read_pending_keys() {
    std::vector<std::pair<int64_t, uint8_t>> keys;
    keys.swap(pending_keys);
    for (const auto& [time_us, k] : keys) key(k, time_us);
  }

  // A capture that holds the program's own start holds its keys too (a version 2 capture
  // written by a recorder of the lines alone has neither).
  bool pc_recorded = false;
  bool keys_recorded() const { return pc_recorded; }

  // The tolerances in force, which the Linear test reads at every sample.
  int h_tolerance = 12;
  int v_tolerance = 12;

  // Those read at start-up.
  void start_tolerances(int h, int v) {
    if (options.tolerances) return;
    session.h_tolerance = h_tolerance = h;
    session.v_tolerance = v_tolerance = v;
    session.tolerance_source = ToleranceSource::capture;
  }

  // One typed, in force from now on.
  void set_tolerance(bool h, int value, int64_t time_us) {
    if (options.tolerances) return;
    int& in_force = h ? h_tolerance : v_tolerance;
    if (in_force != value) session.tolerance_changes.push_back({time_us, h ? 'H' : 'V', value});
    in_force = value;
  }

  int attempt_number() const { return static_cast<int>(session.attempts.size()); }

  void open_stroke(Tracer& tr, Mode stroke_mode, const Sample& s) {
    tr.open = true;
    tr.stroke = Stroke{};
    tr.stroke.mode = stroke_mode;
    tr.stroke.connection = attempt_number();
    tr.stroke.samples.push_back(s);
    controller::linear_start(tr.linear, s.x, s.y);
    tr.screen_failing_sample = 0;
    tr.screen_decided = false;
  }

  void continue_stroke(Tracer& tr, const Sample& s) {
    Stroke& st = tr.stroke;
    st.samples.push_back(s);
    const int16_t h = static_cast<int16_t>(h_tolerance);
    const int16_t v = static_cast<int16_t>(v_tolerance);
    const controller::LinearOutcome outcome = controller::linear_step(tr.linear, s.x, s.y, h, v);
    const int n = static_cast<int>(st.samples.size());
    LinearResult& r = st.linear;
    if (outcome.deviation >= 0) {
      r.tolerance = tr.linear.linear_phase == controller::horizontal ? v : h;
      if (outcome.deviation > r.max_deviation) {
        r.max_deviation = outcome.deviation;
        r.worst_sample = n;
      }
    }
    if (outcome.nonlinear && r.first_failing_sample == 0) {
      r.first_failing_sample = n;
      r.failed_at_decision = outcome.deviation < 0;
    }
  }

  // The screen's side of a test-loop sample: the mode's action on the bench's own state.
  void bench_start(Tracer& tr) {
    BenchState& b = bench;
    if (mode == Mode::linear) {
      controller::linear_start(b.linear, b.last_x, b.last_y);
      tr.stroke.judged = true;
    } else if (mode == Mode::point) {
      controller::point_start(b.linear, b.last_x, b.last_y);
    }
  }

  void bench_continue(Tracer& tr) {
    BenchState& b = bench;
    if (mode == Mode::linear) {
      tr.stroke.judged = true;
      const controller::LinearOutcome outcome =
          controller::linear_step(b.linear, b.last_x, b.last_y, static_cast<int16_t>(h_tolerance),
                                  static_cast<int16_t>(v_tolerance));
      if (outcome.nonlinear && tr.screen_failing_sample == 0)
        tr.screen_failing_sample = static_cast<int>(tr.stroke.samples.size());
      const int16_t phase = b.linear.linear_phase;
      if (phase == controller::horizontal || phase == controller::vertical)
        tr.screen_decided = true;
    } else if (mode == Mode::point) {
      controller::point_step(b.linear, b.last_x, b.last_y);
    }
  }

  void close_stroke(Tracer& tr, int64_t end_us, bool released) {
    if (!tr.open) return;
    tr.open = false;
    Stroke& st = tr.stroke;
    st.end_us = released ? end_us : st.samples.back().time_us;
    st.released = released;
    LinearResult& r = st.linear;
    const int16_t phase = tr.linear.linear_phase;
    r.direction = phase == controller::horizontal ? Direction::horizontal
                  : phase == controller::vertical ? Direction::vertical
                                                  : Direction::none;
    if (r.direction == Direction::none) {
      r.max_deviation = -1;
      r.tolerance = -1;
    }
    r.verdict = r.first_failing_sample > 0       ? Verdict::fail
                : r.direction != Direction::none ? Verdict::pass
                                                 : Verdict::undecided;
    // A stroke failed before its direction was known is marked where it failed.
    if (r.worst_sample == 0) r.worst_sample = r.first_failing_sample;
    if (st.mode == Mode::unknown) {
      // Without the keys the mode is not known: the stroke is judged as a Linear one.
      st.judged = true;
    } else if (!st.judged) {
      r.verdict = Verdict::not_judged;
    } else if (st.mode_changed) {
      // Judged as the screen judged it, on the samples drawn in Linear mode.
      r.verdict = tr.screen_failing_sample > 0 ? Verdict::fail
                  : tr.screen_decided          ? Verdict::pass
                                               : Verdict::undecided;
      if (r.verdict == Verdict::fail) {
        r.failed_at_decision =
            r.first_failing_sample == tr.screen_failing_sample && r.failed_at_decision;
        r.first_failing_sample = tr.screen_failing_sample;
        r.worst_sample = std::max(r.worst_sample, 1);
      } else {
        r.first_failing_sample = 0;
        r.failed_at_decision = false;
      }
    }
    judged(std::move(st));
  }

  // A stroke has ended: the sink takes it while its samples are at hand.
  void judged(Stroke&& st) {
    int64_t open_from = std::numeric_limits<int64_t>::max();
    for (const Tracer* tr : {&test, &free})
      if (tr->open) open_from = std::min(open_from, tr->stroke.samples.front().time_us);
    sink.stroke_ended(std::move(st), open_from);
  }

  // A touch report of the controller, as handle_touch_report and free drawing take it.
  void touch(int16_t status, const Sample& s) {
    if (screen != Screen::test_loop && screen != Screen::free_drawing) return;
    const bool in_free = screen == Screen::free_drawing;
    Tracer& tr = in_free ? free : test;
    switch (controller::count_touch(tr.countdown, status)) {
      case controller::TouchStep::start:
        open_stroke(tr, in_free ? Mode::free : mode, s);
        if (!in_free) bench_start(tr);
        break;
      case controller::TouchStep::continuation:
        if (tr.open) {
          continue_stroke(tr, s);
          if (!in_free) bench_continue(tr);
        } else {
          open_stroke(tr, in_free ? Mode::free : mode, s);
          if (!in_free) bench_start(tr);
        }
        break;
      case controller::TouchStep::end:
        close_stroke(tr, s.time_us, true);
        break;
      case controller::TouchStep::none:
        break;
    }
  }

  // One byte taken from the ring. True when it completed a controller reply (x and y set).
  bool decode(const RingByte& rb, int16_t& x, int16_t& y) {
    PortState& p = ports[rb.port];
    const int64_t time_us = rb.time_us;
    if (relative_left > 0) {
      // The decoder waits a bounded time for each further byte of a relative report.
      if (time_us - relative_last_us <= controller::relative_byte_wait_us) {
        controller::add_relative_byte(decoder, 3 - relative_left, rb.byte);
        relative_last_us = time_us;
        if (--relative_left == 0) ++p.wire.relative;
        return false;
      }
      relative_left = 0;
      ++p.wire.stray;
      out_of_step = true;
    }
    // A report's first byte, while no report is under way.
    if (decoder.report_count == 0 && (rb.byte & 0xF0) == 0xC0 && out_of_step) {
      ++p.wire.resynchronised;
      out_of_step = false;
    }
    const controller::DecodedByte d = controller::decode_byte(decoder, rb.byte);
    switch (d.meaning) {
      case controller::ByteMeaning::report:
        // A data byte has bit 7 clear: one with it set is the next report's first byte, taken
        // into this one because a byte of it was lost.
        for (int i = 1; i < 5; ++i) {
          if ((decoder.report_bytes[i] & 0x80) != 0) {
            ++p.wire.cut_reports;
            out_of_step = true;
            break;
          }
        }
        if (screen == Screen::test_loop) {
          bench.last_x = d.x;
          bench.last_y = d.y;
        }
        if (d.kind == controller::report_reply) {
          ++p.wire.replies;
          x = d.x;
          y = d.y;
          return true;
        }
        if (controller::is_touch_report(d.kind)) {
          ++p.wire.reports;
          const bool drawn = screen == Screen::test_loop || screen == Screen::free_drawing;
          if (drawn && has_range && (d.x > x_range || d.y > y_range)) ++p.wire.out_of_range;
          touch(d.kind, Sample{time_us, d.x, d.y});
        }
        return false;
      case controller::ByteMeaning::relative:
        relative_left = 2;
        relative_last_us = time_us;
        return false;
      case controller::ByteMeaning::clear:
        ++p.wire.clear_commands;
        return false;
      case controller::ByteMeaning::stray:
        ++p.wire.stray;
        out_of_step = true;
        return false;
      default:
        return false;
    }
  }

  // The polls that are due by `time_us`, each taking at most one byte that had arrived.
  void run_polls(int64_t time_us) {
    while (polls_left > 0 && next_poll_us <= time_us) {
      if (!ring.empty() && ring.front().time_us <= next_poll_us) {
        const RingByte rb = ring.front();
        ring.pop_front();
        int16_t x = 0;
        int16_t y = 0;
        if (decode(rb, x, y)) {
          polls_left = 0;
          reply(x, y);
          return;
        }
      }
      --polls_left;
      next_poll_us += poll_period_us;
    }
  }

  // The program sent its next command: the polls are over. Polls stop before their count only
  // at a reply, so one that stopped early took the reply that waited in the ring.
  void end_polls(int64_t time_us) {
    run_polls(time_us);
    while (polls_left > 0 && !ring.empty()) {
      const RingByte rb = ring.front();
      ring.pop_front();
      int16_t x = 0;
      int16_t y = 0;
      if (decode(rb, x, y)) {
        reply(x, y);
        break;
      }
    }
    polls_left = 0;
  }

  void start_polls(int count, int64_t time_us) {
    polls_left = count;
    next_poll_us = time_us;
  }

  // The bytes waiting in the ring, taken by whoever reads them now.
  void drain(int64_t time_us) {
    switch (screen) {
      case Screen::test_loop:
      case Screen::free_drawing:
        while (!ring.empty()) {
          const RingByte rb = ring.front();
          ring.pop_front();
          int16_t x = 0;
          int16_t y = 0;
          decode(rb, x, y);
        }
        return;
      case Screen::connecting:
        if (step == Step::await_ready) {
          while (!ring.empty()) {
            const uint8_t b = ring.front().byte;
            ring.pop_front();
            if (b == ready_byte) {
              ready_seen = true;
              step = Step::between;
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
  void reply(int16_t x, int16_t y) {
    if (step == Step::range_polls) {
      has_range = true;
      x_range = x;
      y_range = y;
    } else if (step == Step::version_polls) {
      has_version = true;
      version_major = x / 128;
      version_minor = x % 128;
    }
  }

  // A connection attempt starts from an empty ring and decoder, in Line mode.
  void begin_attempt(int64_t time_us) {
    ConnectionAttempt a;
    a.index = attempt_number() + 1;
    a.start_us = time_us;
    session.attempts.push_back(a);
    attempt_open = true;
    bench.linear.sample_count = 0;
  }

  // The handshake's last command: the test loop takes over, in Line mode, armed.
  void start_test_loop(int port, int64_t time_us) {
    Controller& c = session.controller;
    if (!c.found) {
      c.found = true;
      c.port = port;
      c.x_range = x_range;
      c.y_range = y_range;
      c.has_version = has_version;
      c.version_major = version_major;
      c.version_minor = version_minor;
    }
    if (attempt_open) {
      ConnectionAttempt& a = session.attempts.back();
      a.outcome = ConnectionAttempt::Outcome::found;
      a.port = port;
      a.x_range = x_range;
      a.y_range = y_range;
      a.version_answered = has_version;
      a.version_major = has_version ? version_major : 0;
      a.version_minor = has_version ? version_minor : 0;
      a.ready_seen = ready_seen;
      a.found_us = time_us;
      attempt_open = false;
    }
    ++session.connections;
    current_port = port;
    mode = keys_recorded() ? Mode::line : Mode::unknown;
    bench.last_x = 0;
    bench.last_y = 0;
    test = Tracer{};
    free = Tracer{};
    swallow_key = false;
    screen = Screen::test_loop;
    read_pending_keys();
    drain(time_us);
  }

  // The connection in the test loop ends: Reset, or the end of the program.
  void end_connection(int64_t time_us, Screen next, bool reset) {
    end_entry(time_us);
    close_stroke(free, time_us, false);
    close_stroke(test, time_us, false);
    if (current_port >= 0 && !session.attempts.empty()) {
      ConnectionAttempt& a = session.attempts.back();
      a.end_us = time_us;
      a.reset = reset;
    }
    current_port = -1;
    probe_port = -1;
    screen = next;
    step = Step::probing;
    polls_left = 0;
  }

  // The bytes that waited in the ring while a tolerance was typed are read now.
  void end_entry(int64_t time_us) {
    if (screen != Screen::tolerance_entry) return;
    screen = Screen::test_loop;
    read_pending_keys();
    drain(time_us);
  }

  void key(uint8_t k, int64_t time_us) {
    if (swallow_key) {
      swallow_key = false;  // an extended key's scan code has no command anywhere
      return;
    }
    switch (screen) {
      case Screen::test_loop:
        test_loop_key(k, time_us);
        return;
      case Screen::free_drawing:
        if (k == 0) {
          swallow_key = true;
        } else if (k == 'O' || k == 'o') {
          close_stroke(free, time_us, false);
          screen = Screen::test_loop;
          drain(time_us);
        } else if (k == 'C' || k == 'c') {
          close_stroke(free, time_us, false);
          free.countdown = controller::touch_armed;
        } else if (k == key_esc) {
          end_connection(time_us, Screen::ended, false);
        }
        return;
      case Screen::tolerance_entry:
        if (k == 0) {
          swallow_key = true;
        } else if (k >= '0' && k <= '9') {
          entry_digits += static_cast<char>(k);
          if (entry_digits.size() == 4) complete_entry(time_us);
        } else if (k == key_enter) {
          if (entry_digits.empty()) {
            end_entry(time_us);  // abandoned
          } else {
            complete_entry(time_us);
          }
        }
        return;
      case Screen::error_screen:
        // Keys are compared byte by byte there: an extended key's second byte counts too.
        if (k == 'R' || k == 'r') {
          screen = Screen::connecting;
          step = Step::probing;
        } else if (k == key_esc) {
          screen = Screen::ended;
        }
        return;
      case Screen::connecting:
        pending_keys.emplace_back(time_us, k);
        return;
      default:
        return;  // keys after the end
    }
  }

  void complete_entry(int64_t time_us) {
    set_tolerance(entry_is_h, std::atoi(entry_digits.c_str()), time_us);
    end_entry(time_us);
  }

  void set_mode(Mode m) {
    if (test.open && m != test.stroke.mode) test.stroke.mode_changed = true;
    mode = m;
  }

  void test_loop_key(uint8_t k, int64_t time_us) {
    // touchcal's target screens have no modes and no Reset: Backspace and R there take points
    // back, and only Esc ends the connection.
    if (session.program.starts_with("touchcal ")) {
      if (k == 0) {
        swallow_key = true;  // an extended key's scan code, read and dropped
      } else if (k == key_esc) {
        end_connection(time_us, Screen::ended, false);
      }
      return;
    }
    switch (k) {
      case 0:
        swallow_key = true;
        return;
      case '-':
        set_mode(Mode::line);
        return;
      case '+':
        set_mode(Mode::cross);
        return;
      case '*':
        set_mode(Mode::point);
        return;
      case '/':
        set_mode(Mode::linear);
        return;
      case 'C':
      case 'c':
        close_stroke(test, time_us, false);
        test.countdown = controller::touch_armed;
        return;
      case 'F':
      case 'f':
        free = Tracer{};
        screen = Screen::free_drawing;
        return;
      case 'H':
      case 'h':
      case 'V':
      case 'v':
        entry_is_h = k == 'H' || k == 'h';
        entry_digits.clear();
        screen = Screen::tolerance_entry;
        return;
      case 'R':
      case 'r':
        end_connection(time_us, Screen::connecting, true);
        return;
      case key_esc:
        end_connection(time_us, Screen::ended, false);
        return;
      default:
        return;
    }
  }

  void port_event(const Event& e) {
    const int port = e.port & 1;
    PortState& p = ports[port];
    if (screen == Screen::connecting) run_polls(e.time_us);
    switch (e.kind) {
      case Kind::settings:
        p.at_9600 = e.settings == pc::line_settings_from_bios(pc::bios_9600_8n1);
        p.at_1200 = e.settings == pc::line_settings_from_bios(pc::bios_1200_7n1);
        return;
      case Kind::hook:
        p.hooked = true;
        if (screen == Screen::connecting && step == Step::probing) {
          // A probe starts from an empty ring and decoder; the first port's opens an attempt.
          if (!attempt_open) begin_attempt(e.time_us);
          ring.clear();
          decoder = controller::Decoder{};
          relative_left = 0;
          probe_port = port;
          has_range = false;
          has_version = false;
          ready_seen = false;
        } else if (screen == Screen::connecting && port == probe_port && p.at_1200) {
          step = Step::await_ready;
        }
        return;
      case Kind::release:
        p.hooked = false;
        if (port == current_port) {
          // The port of the test loop let go: Reset, or the end of the program.
          end_connection(e.time_us, Screen::connecting, screen != Screen::ended);
          return;
        }
        if (screen != Screen::connecting || port != probe_port) return;
        if (step == Step::await_ready) {
          step = Step::between;  // no ready byte came
        } else if (step == Step::flush) {
          ring.clear();  // the handshake's start empties the ring
          step = Step::between;
        } else if (step == Step::probing || step == Step::range_polls) {
          polls_left = 0;
          step = Step::probing;
          if (port == 1 && attempt_open) {
            // Neither port answered: "Controller Error !".
            ConnectionAttempt& a = session.attempts.back();
            a.outcome = ConnectionAttempt::Outcome::error_screen;
            a.end_us = e.time_us;
            attempt_open = false;
            screen = Screen::error_screen;
            read_pending_keys();
          }
        }
        return;
      case Kind::tx:
        if (!p.at_9600 || screen != Screen::connecting || port != probe_port) return;
        switch (e.value) {
          case controller::cmd_range:
            step = Step::range_polls;
            start_polls(controller::range_polls, e.time_us);
            return;
          case controller::cmd_quiet:
            if (step != Step::range_polls) return;  // the probe's own, before R
            end_polls(e.time_us);
            if (has_range) step = Step::flush;
            return;
          case controller::cmd_version:
            end_polls(e.time_us);
            step = Step::version_polls;
            start_polls(controller::reply_polls, e.time_us);
            return;
          case controller::cmd_c:
            end_polls(e.time_us);
            step = Step::c_polls;
            start_polls(controller::reply_polls, e.time_us);
            return;
          case controller::cmd_s:
            end_polls(e.time_us);
            step = Step::between;
            return;
          case controller::cmd_a:
            end_polls(e.time_us);
            if (has_range) start_test_loop(port, e.time_us);
            return;
          default:
            return;
        }
      case Kind::rx: {
        ++p.wire.bytes;
        p.last_rx_us = std::max(p.last_rx_us, e.time_us);
        if (!p.hooked) return;
        if (ring.size() >= ring_capacity) {
          ++p.wire.ring_dropped;
          return;
        }
        // A byte at another line setting still reaches the ring; only the 1200-baud phase's
        // reader and the decoder's own rules look at it.
        ring_time_us = std::max(ring_time_us, p.last_rx_us);
        ring.push_back({ring_time_us, static_cast<uint8_t>(port), static_cast<uint8_t>(e.value)});
        if (!p.at_9600 && step != Step::await_ready && screen == Screen::connecting) return;
        drain(ring_time_us);
        return;
      }
      default:
        return;
    }
  }

  void event(const Event& e) {
    session.duration_us = std::max(session.duration_us, e.time_us);
    if (e.kind == Kind::lost) {
      session.wire.lost += e.value;
      return;
    }
    if (e.port == capture::port_pc) {
      pc_event(e);
      return;
    }
    port_event(e);
  }

  void pc_event(const Event& e) {
    switch (e.kind) {
      case Kind::program:
        session.program = e.text;
        pc_recorded = true;
        return;
      case Kind::started:
        session.started = e.text;
        return;
      case Kind::video:
        session.video = e.text;
        return;
      case Kind::tolerances:
        start_tolerances(e.h_tolerance, e.v_tolerance);
        return;
      case Kind::tolerance:
        if (e.text == "H") set_tolerance(true, e.h_tolerance, e.time_us);
        if (e.text == "V") set_tolerance(false, e.v_tolerance, e.time_us);
        return;
      case Kind::key:
        key(static_cast<uint8_t>(e.value), e.time_us);
        return;
      case Kind::panel:
        // The last one said counts; touchreport's --panel-size wins over every one.
        if (options.panel_size) return;
        if (const auto size = panel::parse_panel_size(e.text)) {
          session.panel_size = size;
          session.panel_source = PanelSource::capture;
        }
        return;
      case Kind::calibration:
        // touchcal's size stands in for a panel line that is missing.
        if (session.panel_source == PanelSource::none) {
          const pc::GivenCalibration c = capture::calibration_of(e);
          if (c.has_panel) {
            session.panel_size = panel::PanelSize{c.panel_width_mm, c.panel_height_mm};
            session.panel_source = PanelSource::calibration;
          }
        }
        return;
      case Kind::serial:
        if (options.identity.serial.empty()) session.identity.serial = e.text;
        return;
      case Kind::operator_name:
        if (options.identity.operator_name.empty()) session.identity.operator_name = e.text;
        return;
      case Kind::note:
        if (options.identity.note.empty()) session.identity.note = e.text;
        return;
      default:
        return;
    }
  }
};

CaptureReader::CaptureReader(const ReaderOptions& options, StrokeSink& strokes)
    : state_(std::make_unique<State>(options, strokes)) {
  if (options.tolerances) {
    state_->session.h_tolerance = state_->h_tolerance = options.tolerances->first;
    state_->session.v_tolerance = state_->v_tolerance = options.tolerances->second;
    state_->session.tolerance_source = options.tolerance_source;
  }
  if (options.panel_size) {
    state_->session.panel_size = options.panel_size;
    state_->session.panel_source = PanelSource::option;
  }
  state_->session.identity = options.identity;
}

CaptureReader::~CaptureReader() = default;

void CaptureReader::set_format_version(int version) {
  state_->session.format_version = version;
}

void CaptureReader::event(const capture::Event& e) {
  state_->event(e);
}

const SessionFacts& CaptureReader::so_far() const {
  return state_->session;
}

SessionFacts CaptureReader::finish() {
  State& s = *state_;
  s.end_connection(s.session.duration_us, Screen::ended, false);
  if (s.attempt_open) s.session.attempts.back().end_us = s.session.duration_us;
  SessionFacts out = std::move(s.session);
  if (out.controller.found) {
    Wire wire = s.ports[out.controller.port].wire;
    wire.lost = out.wire.lost;
    out.wire = wire;
  }
  return out;
}

}  // namespace report
