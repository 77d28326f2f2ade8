#pragma once
// The PC's own events of a capture (format.h), recorded around the lines: the program and its
// start, the keys it read and what it told the logbook (the tolerances it used, touchcal's
// grid and targets).
//
// As CaptureLine decorates a serial line, CaptureConsole decorates the console and
// CaptureLogbook the logbook, so that the host and the simulation record the same way.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/capture/capture_line.h"
#include "platform/capture/format.h"
#include "platform/capture/recorder.h"
#include "platform/console.h"
#include "platform/logbook.h"
#include "platform/pc.h"
#include "platform/video.h"

namespace capture {

// The first events of a session: the program and its version, the wall-clock time it started
// (UTC), and the video adapter of a program that shows a screen (none for a console program).
void record_start(Recorder& recorder, std::string_view program, std::string_view version,
                  std::time_t started, std::optional<pc::Adapter> adapter);

// "2026-12-24T02:54:15Z"
std::string utc_time(std::time_t when);

// What the command line said of the panel under test, each part empty when not given: its
// size in mm as typed ("304x228") and its identity.
struct PanelDetails {
  std::string size;
  std::string serial;
  std::string operator_name;
  std::string note;
  bool empty() const {
    return size.empty() && serial.empty() && operator_name.empty() && note.empty();
  }
};
// After the start: a panel, serial, operator and note event for each part given (a capture of
// panel_format_version).
void record_panel(Recorder& recorder, const PanelDetails& details);

// A console whose every key byte read is recorded, with the time it arrived.
class CaptureConsole : public pc::Console {
 public:
  CaptureConsole(pc::Console& inner, Recorder& recorder) : inner_(inner), recorder_(recorder) {}

  bool key_waiting() override { return inner_.key_waiting(); }
  int read_key() override { return recorded(inner_.read_key()); }
  int read_key_echo() override { return recorded(inner_.read_key_echo()); }
  int64_t key_waited_us() override { return inner_.key_waited_us(); }
  void write(std::string_view text) override { inner_.write(text); }
  bool quit_requested() override { return inner_.quit_requested(); }
  void idle(uint32_t timeout_ms) override { inner_.idle(timeout_ms); }
  void report(std::string_view line) override { inner_.report(line); }

 private:
  int recorded(int key);

  pc::Console& inner_;
  Recorder& recorder_;
};

// A logbook whose every entry is recorded: the tolerances read at start-up and each one typed,
// touchcal's grid, its targets and points. What it gives comes from inner (a replay's), or
// nothing.
class CaptureLogbook : public pc::Logbook {
 public:
  explicit CaptureLogbook(Recorder& recorder, pc::Logbook* inner = nullptr)
      : recorder_(recorder), inner_(inner) {}

  std::optional<pc::GivenTolerances> given_tolerances() override;
  void tolerances_read(int16_t h, int16_t v) override;
  void tolerance_set(char axis, int16_t value) override;
  std::optional<pc::GivenCalibration> given_calibration() override;
  void calibration_started(const pc::GivenCalibration& calibration) override;
  void target_shown(int number, double x, double y) override;
  void point_taken(int number, double x, double y) override;

 private:
  Recorder& recorder_;
  pc::Logbook* inner_;
};

// A PC whose lines, keys and tolerances are recorded: base's own, each behind its recording
// decorator, the rest of base as it is.
class RecordedPc {
 public:
  RecordedPc(pc::Pc& base, Recorder& recorder)
      : com1_(*base.com[0], recorder, 0),
        com2_(*base.com[1], recorder, 1),
        console_(base.console, recorder),
        logbook_(recorder, base.logbook),
        pc_{{&com1_, &com2_}, base.interrupts, base.clock, console_,
            base.video,       base.files,      &logbook_} {}
  RecordedPc(const RecordedPc&) = delete;
  RecordedPc& operator=(const RecordedPc&) = delete;

  pc::Pc& pc() { return pc_; }

 private:
  CaptureLine com1_;
  CaptureLine com2_;
  CaptureConsole console_;
  CaptureLogbook logbook_;
  pc::Pc pc_;
};

}  // namespace capture
