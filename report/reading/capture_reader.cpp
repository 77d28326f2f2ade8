#include "report/reading/capture_reader.h"

#include <algorithm>
#include <utility>

#include "controller/report_decoder.h"
#include "report/reading/connection.h"
#include "report/reading/keys.h"
#include "report/reading/screen.h"
#include "report/reading/stroke_tracer.h"

namespace report {

namespace {

using capture::Event;
using capture::Kind;

}  // namespace

// The reading in its three parts, which follow one screen: the connection (the probe and the
// handshake, the ring and the decoder), the keys, and the stroke tracer; and what passes
// between them: the test loop's start and end, the reports taken, the tolerances in force.
struct CaptureReader::State final : Connection::Listener, Keys::Effects {
  State(const ReaderOptions& o, StrokeSink& sink) : options(o), tracer(sink) {}

  ReaderOptions options;
  SessionFacts session;
  Screen screen = Screen::connecting;
  StrokeTracer tracer;
  Connection connection{session, screen, *this};
  Keys keys{screen, *this};
  // A capture that holds the program's own start holds its keys too (a version 2 capture
  // written by a recorder of the lines alone has neither).
  bool pc_recorded = false;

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
    connection.port_event(e);
  }

  void pc_event(const Event& e) {
    switch (e.kind) {
      case Kind::program:
        session.program = e.text;
        pc_recorded = true;
        keys.set_touchcal(session.program.starts_with("touchcal "));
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
        keys.key(static_cast<uint8_t>(e.value), e.time_us);
        return;
      default:
        panel_event(e);
        return;
    }
  }

  // What the capture says of the panel under test.
  void panel_event(const Event& e) {
    switch (e.kind) {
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

  // The tolerances read at start-up.
  void start_tolerances(int h, int v) {
    if (options.tolerances) return;
    session.h_tolerance = tracer.h_tolerance = h;
    session.v_tolerance = tracer.v_tolerance = v;
    session.tolerance_source = ToleranceSource::capture;
  }

  // One typed, in force from now on.
  void set_tolerance(bool h, int value, int64_t time_us) {
    if (options.tolerances) return;
    int& in_force = h ? tracer.h_tolerance : tracer.v_tolerance;
    if (in_force != value) session.tolerance_changes.push_back({time_us, h ? 'H' : 'V', value});
    in_force = value;
  }

  // The connection in the test loop ends: Reset, or the end of the program.
  void end_connection(int64_t time_us, Screen next, bool reset) override {
    keys.end_entry(time_us);
    tracer.close(true, time_us, reset);
    tracer.close(false, time_us, reset);
    connection.end(time_us, reset);
    screen = next;
  }

  // The connection's side.
  void attempt_started() override { tracer.start_attempt(); }

  // The test loop takes over, in Line mode, armed, and reads the keys typed meanwhile and the
  // bytes that came.
  void found(int64_t time_us) override {
    tracer.start_test_loop(pc_recorded ? Mode::line : Mode::unknown, time_us);
    keys.start_test_loop();
    screen = Screen::test_loop;
    keys.read_pending_keys();
    connection.drain(time_us);
  }

  void not_found() override {
    screen = Screen::error_screen;
    keys.read_pending_keys();
  }

  void let_go(int64_t time_us) override {
    end_connection(time_us, Screen::connecting, screen != Screen::ended);
  }

  // A report as handle_touch_report and free drawing take it.
  void report(int16_t kind, const Sample& s) override {
    if (screen == Screen::test_loop) tracer.taken(s.x, s.y);
    const bool drawn = screen == Screen::test_loop || screen == Screen::free_drawing;
    if (drawn && controller::is_touch_report(kind))
      tracer.touch(screen == Screen::free_drawing, kind, s, connection.attempt_number());
  }

  // The keys' side.
  void set_mode(Mode mode) override { tracer.set_mode(mode); }
  void clear(bool free_drawing, int64_t time_us) override { tracer.clear(free_drawing, time_us); }
  void close_stroke(bool free_drawing, int64_t time_us) override {
    tracer.close(free_drawing, time_us);
  }
  void start_free_drawing() override { tracer.start_free_drawing(); }
  void tolerance_typed(bool h, int value, int64_t time_us) override {
    set_tolerance(h, value, time_us);
  }
  void read_line(int64_t time_us) override { connection.drain(time_us); }
  void retry() override { connection.retry(); }
};

CaptureReader::CaptureReader(const ReaderOptions& options, StrokeSink& strokes)
    : state_(std::make_unique<State>(options, strokes)) {
  State& s = *state_;
  if (options.tolerances) {
    s.session.h_tolerance = s.tracer.h_tolerance = options.tolerances->first;
    s.session.v_tolerance = s.tracer.v_tolerance = options.tolerances->second;
    s.session.tolerance_source = options.tolerance_source;
  }
  if (options.panel_size) {
    s.session.panel_size = options.panel_size;
    s.session.panel_source = PanelSource::option;
  }
  s.session.identity = options.identity;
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
  s.connection.finish(s.session.duration_us);
  return std::move(s.session);
}

}  // namespace report
