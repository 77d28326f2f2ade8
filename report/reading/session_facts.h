#pragma once
// What a touchtest capture tells of its session, as plain values: the program and when it ran,
// every search for the controller and the one that answered, the tolerances in force and those
// typed, the panel under test, the strokes traced from the controller's touch reports, each
// judged by the bench's own Linear test, and the health of the wire.
//
// These are what the reading of a capture yields (capture_reader.h); the figures built on them
// are figures/'s.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/touch_source.h"
#include "panel/millimetres.h"

namespace report {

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
  // It straddles a handshake: samples of it waited in the receive ring while the bench shook
  // hands (a finger held through the search), and their times are when they came through the
  // handshake's line changes, not the controller's pace.
  bool from_backlog = false;
  bool cut_by_reset = false;  // a Reset ended it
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

// The coordinates the controller reports, as a touch source gives them (touch_source.h): the
// serial controller's from 0 to its range - 1 on each axis. None (all 0) before it answered.
controller::TouchAxes axes_of(const Controller& controller);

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

struct SessionFacts {
  int format_version = 0;
  std::string program;      // "touchtest 1.1", when the capture says
  std::string started;      // ISO 8601 UTC, when the capture says
  std::string video;        // "vga" or "hercules", when the capture says
  int64_t duration_us = 0;  // the time of the last event
  Controller controller;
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
  Wire wire;
  // The SHA-256 of the capture's bytes, in hex: the one recording a report came from.
  std::string capture_sha256;
};

// The wall-clock time of a moment of the session, UTC with milliseconds
// ("2026-12-24T02:54:20.200Z"); empty when the capture does not say when it started.
std::string wall_clock(const SessionFacts& session, int64_t time_us);

}  // namespace report
