#include "report/figures/read_session.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>

#include "report/figures/figures.h"

namespace report {

namespace {

// What of the options the capture's reader takes.
ReaderOptions reader_options(const ReadOptions& o) {
  return {o.tolerances, o.tolerance_source, o.panel_size, o.identity};
}

}  // namespace

// The capture's reader, and the strokes it hands on: each judged as it ends, while its samples
// are at hand, then numbered in order of its touch-down once no stroke still open began before
// it.
struct SessionReader::State final : StrokeSink {
  explicit State(const ReadOptions& o)
      : options(o),
        tally(std::make_shared<Tally>(o.keep_strokes)),
        reader(reader_options(o), *this) {}

  ReadOptions options;
  std::shared_ptr<Tally> tally;
  CaptureReader reader;
  std::vector<capture::Event> calibration_events;  // touchcal's, kept for the end

  // Strokes judged and waiting to be numbered, in order of their touch-down.
  struct Ended {
    StrokeRecord record;
    StrokeMap::Path path;
    Stroke stroke;  // with its samples, when they are kept
  };
  std::deque<Ended> ended;
  std::vector<Stroke> strokes;  // those kept, numbered

  void stroke_ended(Stroke&& st, int64_t open_from) override {
    const SessionFacts& so_far = reader.so_far();
    Tally::Ended figures = tally->stroke_ended(st, so_far.controller, so_far.panel_size);
    Ended e{record_of(st, figures.figures), std::move(figures.path), Stroke{}};
    if (options.keep_strokes) e.stroke = std::move(st);
    const auto at = std::upper_bound(
        ended.begin(), ended.end(), e.record.start_us,
        [](int64_t start, const Ended& other) { return start < other.record.start_us; });
    ended.insert(at, std::move(e));
    number_strokes(open_from);
  }

  // Those that began no later than open_from take their numbers.
  void number_strokes(int64_t open_from) {
    while (!ended.empty() && ended.front().record.start_us <= open_from) {
      Ended e = std::move(ended.front());
      ended.pop_front();
      e.record.index = static_cast<int>(tally->figures().stroke_count) + 1;
      tally->add(e.record, e.path);
      if (options.keep_strokes) {
        e.stroke.index = e.record.index;
        strokes.push_back(std::move(e.stroke));
      }
    }
  }
};

SessionReader::SessionReader(const ReadOptions& options)
    : state_(std::make_unique<State>(options)) {}

SessionReader::~SessionReader() = default;

void SessionReader::set_format_version(int version) {
  state_->reader.set_format_version(version);
}

void SessionReader::event(const capture::Event& e) {
  if (e.port == capture::port_pc &&
      (e.kind == capture::Kind::calibration || e.kind == capture::Kind::target ||
       e.kind == capture::Kind::point))
    state_->calibration_events.push_back(e);
  state_->reader.event(e);
}

Session SessionReader::finish() {
  State& s = *state_;
  Session out;
  static_cast<SessionFacts&>(out) = s.reader.finish();
  s.number_strokes(std::numeric_limits<int64_t>::max());  // none is open now
  out.strokes = std::move(s.strokes);
  if (!s.calibration_events.empty()) {
    panel::Ranges ranges;
    if (out.controller.found && out.controller.x_range > 0 && out.controller.y_range > 0)
      ranges = panel::Ranges{out.controller.x_range, out.controller.y_range};
    out.calibration =
        calibration_report(s.calibration_events, ranges, s.options.accuracy, s.options.panel_size);
  }
  out.tally = s.tally;
  return out;
}

namespace {

ReadResult result_of(const FedCapture& fed, SessionReader& reader) {
  ReadResult out;
  if (!fed.read) {
    out.error = fed.error;
    return out;
  }
  out.session = reader.finish();
  out.session->capture_sha256 = fed.sha256;
  out.warning = fed.warning;
  return out;
}

}  // namespace

ReadResult read_capture(const std::string& path, const ReadOptions& options) {
  SessionReader reader(options);
  const FedCapture fed = feed_capture(path, reader);
  return result_of(fed, reader);
}

ReadResult read_capture_text(std::string_view text, const ReadOptions& options) {
  SessionReader reader(options);
  const FedCapture fed = feed_capture_text(text, reader);
  return result_of(fed, reader);
}

}  // namespace report
