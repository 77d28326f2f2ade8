#pragma once
// A touchtest session as the report has it: what its capture tells (reading/), touchcal's
// calibration judged, and the figures of its strokes, tallied as the capture is read: each
// stroke is judged when it ends (Tally::stroke_ended), then numbered and tallied in order of
// its touch-down (Tally::add).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "panel/millimetres.h"
#include "platform/capture/format.h"
#include "report/figures/calibration.h"
#include "report/reading/capture_file.h"
#include "report/reading/capture_reader.h"
#include "report/reading/session_facts.h"

namespace report {

class Tally;

struct Session : SessionFacts {
  // touchcal's last calibration, when the capture holds one.
  std::optional<CalibrationReport> calibration;
  // Every stroke with its samples, in order of the touch-down, numbered from 1: only when the
  // reader was asked to keep them (ReadOptions::keep_strokes). Their figures and records are in
  // `tally` either way, which every output reads.
  std::vector<Stroke> strokes;
  // The figures reckoned stroke by stroke as the capture was read (figures.h).
  std::shared_ptr<const Tally> tally;
};

struct ReadOptions {
  // Replace the capture's tolerances, for the whole session.
  std::optional<std::pair<int, int>> tolerances;
  ToleranceSource tolerance_source = ToleranceSource::option;
  // Keep every stroke with its samples in Session::strokes (tests, a look at one stroke). Off,
  // a stroke's samples are let go once it is judged, and memory stays the same however long
  // the capture.
  bool keep_strokes = true;
  // Judge a touchcal capture's calibration by this limit instead of the one it holds.
  std::optional<panel::Length> accuracy;
  // Replace the capture's panel size and identity (each part that is not empty).
  std::optional<panel::PanelSize> panel_size;
  Identity identity;
};

// Builds a session from events given in capture order.
class SessionReader final : public EventReader {
 public:
  explicit SessionReader(const ReadOptions& options = {});
  ~SessionReader();
  SessionReader(const SessionReader&) = delete;
  SessionReader& operator=(const SessionReader&) = delete;

  void set_format_version(int version) override;
  void event(const capture::Event& e) override;
  // After the last event: what is open is closed.
  Session finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct ReadResult {
  std::optional<Session> session;
  std::string error;  // "line N: ..." or the file's reason
  // Read in spite of it: "line N is cut short (it has no line end): read up to line N-1"
  std::string warning;
};

// Reads a capture file a line at a time (a regular file only) and builds its session.
ReadResult read_capture(const std::string& path, const ReadOptions& options = {});
// The same over capture text in memory.
ReadResult read_capture_text(std::string_view text, const ReadOptions& options = {});

}  // namespace report
