#pragma once
// A touchtest session read back from its capture: the controller that answered the handshake,
// the tolerances, and the touches divided into strokes the way the bench divides them, each
// judged by the bench's own Linear test as it was read.
//
// The controller's bytes go through touchtest's decoder (decode_byte), each touch through the
// test loop's own countdown (count_touch: the first sample report of a touch is passed over,
// the second is the touch-down, a release report ends the stroke), and every later sample
// through touchtest's linear_step with the tolerances in force at that moment. The keys of a
// version 2 capture tell the test mode, the Clear key, free drawing, tolerance entries and Reset.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/link.h"
#include "panel/millimetres.h"
#include "platform/capture/format.h"
#include "report/calibration.h"

namespace report {

class Tally;

enum class Mode { line, cross, point, linear, free, unknown };
const char* name_of(Mode mode);

enum class Direction { none, horizontal, vertical };
// not_judged: a stroke the screen did not judge (drawn in another mode than Linear); its
// Linear figures are given all the same.
enum class Verdict { pass, fail, undecided, not_judged };
const char* name_of(Direction direction);
const char* name_of(Verdict verdict);

struct Sample {
  int64_t time_us = 0;  // the arrival of the report's last byte
  int16_t x = 0;
  int16_t y = 0;
};

// The bench's Linear test over one stroke.
struct LinearResult {
  Direction direction = Direction::none;
  int max_deviation = -1;  // after the decision; -1 while undecided
  int tolerance = -1;      // V of a horizontal stroke, H of a vertical one; -1 for none
  Verdict verdict = Verdict::undecided;
  int first_failing_sample = 0;  // from 1 (the touch-down); 0 when none failed
  // The first failure came at the direction decision (a sample on neither the reference's row
  // nor its column), even when a later sample decided the direction.
  bool failed_at_decision = false;
  int worst_sample = 0;  // where max_deviation was first reached, or the first failing
};

struct Stroke {
  int index = 0;              // from 1
  Mode mode = Mode::unknown;  // at the touch-down
  int connection = 0;         // the connection attempt it was drawn in, from 1
  // A mode key came during the touch: the stroke is judged as the screen judged it, on the
  // samples drawn in Linear mode.
  bool mode_changed = false;
  // The screen ran the Linear test on it (or, in a capture without keys, it is taken as a
  // Linear stroke): only these count for the verdict.
  bool judged = false;
  std::vector<Sample> samples;  // the touch-down and every later sample report
  int64_t end_us = 0;           // the release report, or the last sample when none came
  bool released = false;
  LinearResult linear;
};

struct Controller {
  bool found = false;
  int port = 0;  // 0 COM1, 1 COM2
  int version_major = 0;
  int version_minor = 0;
  bool has_version = false;
  int x_range = 0;
  int y_range = 0;
};

enum class ToleranceSource { capture, assumed, option, ts_def };
const char* name_of(ToleranceSource source);

// Where the panel's size came from: touchreport's --panel-size, the capture's panel line, or
// touchcal's calibration line.
enum class PanelSource { none, option, capture, calibration };
const char* name_of(PanelSource source);

// The panel under test as the command lines named it: touchreport's own options win over what
// touchtest recorded. Empty: not said.
struct Identity {
  std::string serial;
  std::string operator_name;
  std::string note;
};

struct Wire {
  uint64_t bytes = 0;     // received from the controller's port
  uint64_t reports = 0;   // touch reports among them
  uint64_t replies = 0;   // controller replies
  uint64_t relative = 0;  // relative reports
  uint64_t clear_commands = 0;
  uint64_t stray = 0;         // bytes that started no message, and cut relative reports
  uint64_t lost = 0;          // events the recording lost, on every port
  uint64_t ring_dropped = 0;  // bytes the bench's full receive ring could not keep
  // The line's faults, each counted apart. A report cut short on the wire (a byte lost) takes
  // the next one's first byte among its data, which the bench draws all the same: a cut
  // report. The decoder then comes back in step at a report's first byte after bytes that
  // belonged to no message: a resynchronisation.
  uint64_t cut_reports = 0;
  uint64_t resynchronised = 0;
  uint64_t out_of_range = 0;  // touch reports drawn beyond the controller's range (X or Y)
};

// One search for the controller: from the start, a Reset or the error screen's retry, to the
// test loop (found), the error screen, or the end of the program during the search.
struct ConnectionAttempt {
  enum class Outcome { found, error_screen, ended };
  int index = 0;  // from 1
  int64_t start_us = 0;
  Outcome outcome = Outcome::ended;
  int64_t found_us = 0;  // the handshake's end (found only)
  int64_t end_us = 0;    // its test loop's end by Reset or Esc, or the error screen shown
  bool reset = false;    // its test loop ended by a Reset
  // Found only.
  int port = 0;
  bool version_answered = false;
  int version_major = 0;
  int version_minor = 0;
  bool ready_seen = false;
  int x_range = 0;
  int y_range = 0;
};
const char* name_of(ConnectionAttempt::Outcome outcome);

struct Session {
  int format_version = 0;
  std::string program;      // "touchtest 1.1", when the capture says
  std::string started;      // ISO 8601 UTC, when the capture says
  std::string video;        // "vga" or "hercules", when the capture says
  int64_t duration_us = 0;  // the time of the last event
  Controller controller;
  // touchcal's last calibration, when the capture holds one.
  std::optional<CalibrationReport> calibration;
  int connections = 0;  // handshakes completed
  std::vector<ConnectionAttempt> attempts;
  // The tolerances at the start, and those typed later (kept apart from an override, which
  // holds for the whole session).
  int h_tolerance = 12;
  int v_tolerance = 12;
  ToleranceSource tolerance_source = ToleranceSource::assumed;
  struct ToleranceChange {
    int64_t time_us = 0;
    char axis = 'H';
    int value = 0;
  };
  std::vector<ToleranceChange> tolerance_changes;
  // The panel's size in mm, when known: every distance is given in mm too.
  std::optional<panel::PanelSize> panel_size;
  PanelSource panel_source = PanelSource::none;
  Identity identity;
  // Every stroke with its samples, in order of the touch-down, numbered from 1: only when the
  // reader was asked to keep them (ReadOptions::keep_strokes). Their figures and records are in
  // `tally` either way, which every output reads.
  std::vector<Stroke> strokes;
  Wire wire;
  // The figures reckoned stroke by stroke as the capture was read (figures.h).
  std::shared_ptr<const Tally> tally;
};

// The wall-clock time of a moment of the session, UTC with milliseconds
// ("2026-12-24T02:54:20.200Z"); empty when the capture does not say when it started.
std::string wall_clock(const Session& session, int64_t time_us);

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

// Builds a session from events given in capture order. Each stroke is judged when it ends
// (Tally::stroke_ended), then numbered and tallied in order of its touch-down (Tally::add).
class SessionReader {
 public:
  explicit SessionReader(const ReadOptions& options = {});
  ~SessionReader();
  SessionReader(const SessionReader&) = delete;
  SessionReader& operator=(const SessionReader&) = delete;

  void set_format_version(int version);
  void event(const capture::Event& e);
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
