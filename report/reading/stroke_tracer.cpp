/*
 * Builds strokes from touch reports and judges each one as it closes. The test loop and free
 * drawing have a tracer each, so a stroke can be open in both. A test loop stroke goes through the
 * Linear test twice: once over all its own samples, for the figures, and once through the bench's
 * state, which follows the current mode and the last position given to taken. The second run
 * decides the verdict when the mode changed during the touch. A closed stroke is moved to the
 * sink, so nothing here may use it afterwards.
 */
#include "report/reading/stroke_tracer.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace report {

void StrokeTracer::set_mode(Mode mode) {
  // The mark stays once set: going from Linear to Line and back still counts as a change.
  if (test_.open && mode != test_.stroke.mode) test_.stroke.mode_changed = true;
  mode_ = mode;
}

void StrokeTracer::start_test_loop(Mode mode, int64_t time_us) {
  mode_ = mode;
  loop_started_us_ = time_us;
  bench_.last_x = 0;
  bench_.last_y = 0;
  // Strokes still open are discarded here without reaching the sink, so one that is to be kept
  // must be closed before this call.
  test_ = Tracer{};
  free_ = Tracer{};
}

// The bench's run reads this position and not the event's, so a report must be passed here before
// its touch for that run to see its coordinates.
void StrokeTracer::taken(int16_t x, int16_t y) {
  bench_.last_x = x;
  bench_.last_y = y;
}

void StrokeTracer::touch(bool free_drawing, int16_t status, const Sample& s, int connection) {
  Tracer& tr = tracer(free_drawing);
  controller::TouchKind kind;
  switch (controller::count_touch(tr.countdown, status)) {
    case controller::TouchStep::start:
      kind = controller::TouchKind::down;
      break;
    case controller::TouchStep::continuation:
      kind = controller::TouchKind::move;
      break;
    case controller::TouchStep::end:
      kind = controller::TouchKind::up;
      break;
    case controller::TouchStep::none:
    default:
      return;
  }
  touch_event(free_drawing, {kind, s.time_us, 0, s.x, s.y}, connection);
}

void StrokeTracer::touch_event(bool free_drawing, const controller::TouchEvent& event,
                               int connection) {
  Tracer& tr = tracer(free_drawing);
  const Mode stroke_mode = free_drawing ? Mode::free : mode_;
  const Sample s{event.time_us, static_cast<int16_t>(event.x), static_cast<int16_t>(event.y)};
  switch (event.kind) {
    case controller::TouchKind::move:
      if (tr.open) {
        continue_stroke(tr, s);
        if (!free_drawing) bench_continue(tr);
        break;
      }
      [[fallthrough]];  // a touch whose stroke was closed under it goes on as a new stroke
    case controller::TouchKind::down:
      open_stroke(tr, stroke_mode, s, connection);
      if (!free_drawing) bench_start(tr);
      break;
    case controller::TouchKind::up:
      // Only the time of the release is used; its position is not added to the samples.
      close_stroke(tr, s.time_us, true);
      break;
    case controller::TouchKind::lost:
      close_stroke(tr, s.time_us, false);
      break;
    case controller::TouchKind::relative:
    case controller::TouchKind::back:
      break;
  }
}

void StrokeTracer::close(bool free_drawing, int64_t time_us, bool reset) {
  close_stroke(tracer(free_drawing), time_us, false, reset);
}

void StrokeTracer::clear(bool free_drawing, int64_t time_us) {
  Tracer& tr = tracer(free_drawing);
  close_stroke(tr, time_us, false);
  // This is the difference from close, which leaves the countdown as it was, so that a touch still
  // held goes on as a new stroke at its next report.
  tr.countdown = controller::touch_armed;
}

void StrokeTracer::open_stroke(Tracer& tr, Mode stroke_mode, const Sample& s, int connection) {
  tr.open = true;
  tr.stroke = Stroke{};
  tr.stroke.mode = stroke_mode;
  tr.stroke.connection = connection;
  tr.stroke.samples.push_back(s);
  // With the loop started at 5,000,000 us, a touch-down that arrived at 4,980,000 us had waited
  // through the handshake.
  tr.stroke.from_backlog = s.time_us < loop_started_us_;
  controller::linear_start(tr.linear, s.x, s.y);
  // The tracer is reused from stroke to stroke, so the screen's findings are cleared with it.
  tr.screen_failing_sample = 0;
  tr.screen_decided = false;
}

void StrokeTracer::continue_stroke(Tracer& tr, const Sample& s) {
  Stroke& st = tr.stroke;
  st.samples.push_back(s);
  const int16_t h = static_cast<int16_t>(h_tolerance);
  const int16_t v = static_cast<int16_t>(v_tolerance);
  const controller::LinearOutcome outcome = controller::linear_step(tr.linear, s.x, s.y, h, v);
  const int n = static_cast<int>(st.samples.size());
  LinearResult& r = st.linear;
  // A negative deviation means the direction is not decided yet, so there is nothing to measure.
  if (outcome.deviation >= 0) {
    r.tolerance = tr.linear.linear_phase == controller::horizontal ? v : h;
    // Strictly greater, so the first sample to reach the maximum is kept: deviations 3, 7, 7 at
    // samples 3, 4, 5 give 7 at sample 4. Starting from -1, a deviation of 0 is recorded too.
    if (outcome.deviation > r.max_deviation) {
      r.max_deviation = outcome.deviation;
      r.worst_sample = n;
    }
  }
  // Only the first failure is kept. The touch-down is sample 1, so the earliest possible here is
  // 2.
  if (outcome.nonlinear && r.first_failing_sample == 0) {
    r.first_failing_sample = n;
    r.failed_at_decision = outcome.deviation < 0;
  }
}

void StrokeTracer::bench_start(Tracer& tr) {
  BenchState& b = bench_;
  if (mode_ == Mode::linear) {
    controller::linear_start(b.linear, b.last_x, b.last_y);
    tr.stroke.judged = true;
  } else if (mode_ == Mode::point) {
    controller::point_start(b.linear, b.last_x, b.last_y);
  }
}

void StrokeTracer::bench_continue(Tracer& tr) {
  BenchState& b = bench_;
  // A switch to Linear during a touch does not restart the test: it steps on from whatever
  // b.linear last held, which Point mode shares.
  if (mode_ == Mode::linear) {
    tr.stroke.judged = true;
    const controller::LinearOutcome outcome =
        controller::linear_step(b.linear, b.last_x, b.last_y, static_cast<int16_t>(h_tolerance),
                                static_cast<int16_t>(v_tolerance));
    if (outcome.nonlinear && tr.screen_failing_sample == 0)
      tr.screen_failing_sample = static_cast<int>(tr.stroke.samples.size());
    const int16_t phase = b.linear.linear_phase;
    // Never taken back during the stroke, even if a later mode alters the phase.
    if (phase == controller::horizontal || phase == controller::vertical) tr.screen_decided = true;
  } else if (mode_ == Mode::point) {
    controller::point_step(b.linear, b.last_x, b.last_y);
  }
}

void StrokeTracer::close_stroke(Tracer& tr, int64_t end_us, bool released, bool reset) {
  // A stroke already closed, by Clear for instance, is not handed on twice when its release comes.
  if (!tr.open) return;
  // Cleared before the search below, so that this stroke does not count among those still open.
  tr.open = false;
  Stroke& st = tr.stroke;
  // Without a release the stroke ends at its last sample; there is at least one, since open_stroke
  // adds the touch-down.
  st.end_us = released ? end_us : st.samples.back().time_us;
  st.released = released;
  st.cut_by_reset = reset;
  judge(tr, st);
  // Handed on while its samples are at hand, with where the strokes still open began.
  int64_t open_from = std::numeric_limits<int64_t>::max();
  for (const Tracer* other : {&test_, &free_})
    if (other->open) open_from = std::min(open_from, other->stroke.samples.front().time_us);
  sink_.stroke_ended(std::move(st), open_from);
}

void StrokeTracer::judge(const Tracer& tr, Stroke& st) {
  LinearResult& r = st.linear;
  const int16_t phase = tr.linear.linear_phase;
  r.direction = phase == controller::horizontal ? Direction::horizontal
                : phase == controller::vertical ? Direction::vertical
                                                : Direction::none;
  if (r.direction == Direction::none) {
    r.max_deviation = -1;
    r.tolerance = -1;
  }
  // A failure outweighs a direction found later: failing at sample 2 and turning horizontal at 3
  // is still a fail.
  r.verdict = r.first_failing_sample > 0       ? Verdict::fail
              : r.direction != Direction::none ? Verdict::pass
                                               : Verdict::undecided;
  // A stroke failed before its direction was known is marked where it failed.
  if (r.worst_sample == 0) r.worst_sample = r.first_failing_sample;
  if (st.mode == Mode::unknown) {
    // Without the keys the mode is not known: the stroke is judged as a Linear one.
    st.judged = true;
  } else if (!st.judged) {
    // Only the verdict is replaced; the Linear figures stay.
    r.verdict = Verdict::not_judged;
  } else if (st.mode_changed) {
    // Judged as the screen judged it, on the samples drawn in Linear mode.
    r.verdict = tr.screen_failing_sample > 0 ? Verdict::fail
                : tr.screen_decided          ? Verdict::pass
                                             : Verdict::undecided;
    if (r.verdict == Verdict::fail) {
      // Kept only when both runs failed first at the same sample; otherwise the flag would
      // describe another sample than the one reported.
      r.failed_at_decision =
          r.first_failing_sample == tr.screen_failing_sample && r.failed_at_decision;
      r.first_failing_sample = tr.screen_failing_sample;
      // The run over all samples may have found no worst sample; 1 keeps the index within the
      // stroke.
      r.worst_sample = std::max(r.worst_sample, 1);
    } else {
      // A failure seen only over all samples is dropped: if Linear was left at sample 5, a failure
      // at 8 was not the screen's.
      r.first_failing_sample = 0;
      r.failed_at_decision = false;
    }
  }
}

}  // namespace report
