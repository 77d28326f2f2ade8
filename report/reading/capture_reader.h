#pragma once
// A touchtest session read back from its capture's events: the controller that answered the
// handshake, the tolerances, and the touches divided into strokes the way the bench divides
// them, each judged by the bench's own Linear test as it was read.
//
// The controller's bytes go through touchtest's decoder (decode_byte), each touch through the
// test loop's own countdown (count_touch: the first sample report of a touch is passed over,
// the second is the touch-down, a release report ends the stroke), and every later sample
// through touchtest's linear_step with the tolerances in force at that moment. The keys of a
// version 2 capture tell the test mode, the Clear key, free drawing, tolerance entries and Reset.
//
// The reader keeps no stroke: each one is handed to a StrokeSink when it ends, so that what is
// reckoned of the strokes is the sink's business, and memory stays the same however long the
// capture.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "panel/millimetres.h"
#include "platform/capture/format.h"
#include "report/reading/session_facts.h"

namespace report {

struct ReaderOptions {
  // Replace the capture's tolerances, for the whole session.
  std::optional<std::pair<int, int>> tolerances;
  ToleranceSource tolerance_source = ToleranceSource::option;
  // Replace the capture's panel size and identity (each part that is not empty).
  std::optional<panel::PanelSize> panel_size;
  Identity identity;
};

// Where the reader hands each stroke once it has ended.
class StrokeSink {
 public:
  // The stroke, its samples at hand for the last time. Strokes end in any order (a test-loop
  // stroke can outlast free drawing, whose strokes end meanwhile); open_from is the touch-down
  // of the earliest stroke still open, INT64_MAX when none is: every stroke that began before
  // it, or at it, has ended.
  virtual void stroke_ended(Stroke&& stroke, int64_t open_from) = 0;

 protected:
  ~StrokeSink() = default;
};

// Builds a session's facts from events given in capture order.
class CaptureReader {
 public:
  // The sink is told of every stroke as it ends, up to finish().
  CaptureReader(const ReaderOptions& options, StrokeSink& strokes);
  ~CaptureReader();
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;

  void set_format_version(int version);
  void event(const capture::Event& e);
  // What the events so far have told: the controller found, the panel's size.
  const SessionFacts& so_far() const;
  // After the last event: what is open is closed, the last strokes handed on.
  SessionFacts finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace report
