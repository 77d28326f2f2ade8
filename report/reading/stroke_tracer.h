#pragma once
// The touches of the test loop and of free drawing, traced into strokes the way the bench
// traces them: the test loop's own countdown (count_touch) opens, continues and ends a stroke,
// and every sample after the touch-down goes through the bench's linear_step with the
// tolerances in force at that moment. A stroke is judged twice over: by the Linear test on its
// own samples, and as the screen judged it, by the test loop's own state, which every stroke
// shares and which only the samples drawn in Linear mode move (Point mode's dots share it too).
// Each stroke is handed to the sink when it ends.

#include <cstdint>

#include "controller/linear_rule.h"
#include "controller/touch_rule.h"
#include "controller/touch_source.h"
#include "report/reading/capture_reader.h"
#include "report/reading/session_facts.h"

namespace report {

class StrokeTracer {
 public:
  explicit StrokeTracer(StrokeSink& sink) : sink_(sink) {}

  // The tolerances in force, which the Linear test reads at every sample.
  int h_tolerance = 12;
  int v_tolerance = 12;

  // The test loop's mode: a change during a touch marks its stroke, which is then judged as
  // the screen judged it.
  void set_mode(Mode mode);
  Mode mode() const { return mode_; }

  // A touch report, drawn by the test loop or by free drawing; connection is the attempt it
  // came in, from 1.
  void touch(bool free_drawing, int16_t status, const Sample& s, int connection);
  // A touch as a touch source gives it, already counted: down opens a stroke, move continues
  // it, up ends it released and lost ends it without its release. touch() counts the bench's
  // reports by the touch rule and comes here.
  void touch_event(bool free_drawing, const controller::TouchEvent& event, int connection);
  // Any report the test loop took, a touch or a reply: the bench's last report.
  void taken(int16_t x, int16_t y);
  // The open stroke ends without its release (the screen left, the connection's end, a Reset).
  void close(bool free_drawing, int64_t time_us, bool reset = false);
  // Clear: the open stroke ends, and the next touch is counted from the start.
  void clear(bool free_drawing, int64_t time_us);

  // Free drawing starts afresh.
  void start_free_drawing() { free_ = Tracer{}; }
  // The test loop starts afresh at time_us, in this mode, its last report at 0, 0. Samples
  // that came before then waited in the ring through the handshake.
  void start_test_loop(Mode mode, int64_t time_us);
  // A search for the controller starts: the bench's Linear test counts its samples afresh.
  void start_attempt() { bench_.linear.sample_count = 0; }

 private:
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

  Tracer& tracer(bool free_drawing) { return free_drawing ? free_ : test_; }
  void open_stroke(Tracer& tr, Mode stroke_mode, const Sample& s, int connection);
  void continue_stroke(Tracer& tr, const Sample& s);
  // The screen's side of a test-loop sample: the mode's action on the bench's own state.
  void bench_start(Tracer& tr);
  void bench_continue(Tracer& tr);
  void close_stroke(Tracer& tr, int64_t end_us, bool released, bool reset = false);
  // The verdict of a closed stroke, from what the Linear test and the screen made of it.
  static void judge(const Tracer& tr, Stroke& st);

  StrokeSink& sink_;
  Mode mode_ = Mode::unknown;
  int64_t loop_started_us_ = 0;  // the test loop's start: the end of the handshake
  Tracer test_;
  Tracer free_;
  BenchState bench_;
};

}  // namespace report
