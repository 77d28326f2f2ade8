#pragma once
// The session a program runs in, as the platform keeps it beside the machine: what the
// program read and set that no port or screen shows (a capture records it), and, when the
// session re-enacts a recorded one, the settings that held then.
//
// A program tells its session what it did; it never asks what the session does with that.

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

class Session {
 public:
  virtual ~Session() = default;

  // Tolerances to use instead of the settings file, which is then neither read nor written;
  // nullopt (the default): the program's own file.
  virtual std::optional<GivenTolerances> given_tolerances() { return std::nullopt; }

  // The tolerances in force once they were read at start-up.
  virtual void tolerances_read(int16_t /*h*/, int16_t /*v*/) {}
  // A tolerance typed that is now in force; axis is 'H' or 'V'.
  virtual void tolerance_set(char /*axis*/, int16_t /*value*/) {}
};

}  // namespace pc
