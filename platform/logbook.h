#pragma once
// The logbook the platform keeps beside the machine: what the program read and set that no
// port or screen shows (a capture records it), and, when the run re-enacts a recorded session,
// the settings that held then.
//
// A program tells the logbook what it did; it never asks what the logbook does with that.

#include <cstdint>
#include <optional>

namespace pc {

// The tolerances of a recorded session, for a program that would otherwise read them from its
// settings file.
struct GivenTolerances {
  int16_t h = 0;
  int16_t v = 0;
  // The file was not there then: the program said so and waited for a key, as it did then.
  bool file_missing = false;
};

// A calibration's grid as touchcal shows it: targets a side, the margin in percent of each
// side, and the panel's size in millimetres when it was given; the limit it judges every
// target's leave-one-out error by, in controller units or (with a panel size) in millimetres;
// and the distance, in percent of the larger range, beyond which a touch is refused as a
// misclick. A capture made before these were recorded has neither.
struct GivenCalibration {
  int grid = 5;
  double margin_percent = 10;
  bool has_panel = false;
  double panel_width_mm = 0;
  double panel_height_mm = 0;
  bool has_limit = false;
  double limit = 0;
  bool limit_in_mm = false;
  bool has_misclick = false;
  double misclick_percent = 5;
  bool operator==(const GivenCalibration&) const = default;
};

class Logbook {
 public:
  virtual ~Logbook() = default;

  // Tolerances to use instead of the settings file, which is then neither read nor written;
  // nullopt (the default): the program's own file.
  virtual std::optional<GivenTolerances> given_tolerances() { return std::nullopt; }

  // The tolerances in force once they were read at start-up.
  virtual void tolerances_read(int16_t /*h*/, int16_t /*v*/) {}
  // A tolerance typed that is now in force; axis is 'H' or 'V'.
  virtual void tolerance_set(char /*axis*/, int16_t /*value*/) {}

  // The grid of a recorded calibration, to use instead of the program's settings; nullopt
  // (the default): the program's own.
  virtual std::optional<GivenCalibration> given_calibration() { return std::nullopt; }
  // A calibration starts on this grid.
  virtual void calibration_started(const GivenCalibration& /*calibration*/) {}
  // Target `number` (from 1) is shown, centred at these fractions of the width and height.
  virtual void target_shown(int /*number*/, double /*x*/, double /*y*/) {}
  // The point taken for target `number`, in controller units (a later one for the same number
  // takes its place: Backspace or R took it again).
  virtual void point_taken(int /*number*/, double /*x*/, double /*y*/) {}
};

}  // namespace pc
