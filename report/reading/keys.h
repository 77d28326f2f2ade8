#pragma once
// What a key does to the screen, as the bench reads it: the test loop's modes, Clear, free
// drawing and its way back, a tolerance typed, Reset and Esc; the error screen's retry; an
// extended key's second byte dropped. Keys typed during the search for the controller wait for
// the screen that reads them next. touchcal's target screens have no modes and no Reset.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "report/reading/screen.h"
#include "report/reading/session_facts.h"

namespace report {

class Keys {
 public:
  // What the keys do beyond the screen itself.
  class Effects {
   public:
    virtual void set_mode(Mode mode) = 0;
    // Clear: the stroke being drawn ends, and the next touch is counted from the start.
    virtual void clear(bool free_drawing, int64_t time_us) = 0;
    // The stroke being drawn ends without its release.
    virtual void close_stroke(bool free_drawing, int64_t time_us) = 0;
    virtual void start_free_drawing() = 0;
    // A tolerance typed, in force from now on.
    virtual void tolerance_typed(bool h, int value, int64_t time_us) = 0;
    // The screen reads the line again: the bytes that waited in the ring are taken now.
    virtual void read_line(int64_t time_us) = 0;
    // The connection in the test loop ends: Reset (the search again), or Esc (the end).
    virtual void end_connection(int64_t time_us, Screen next, bool reset) = 0;
    // The error screen's R: the search for the controller starts again.
    virtual void retry() = 0;

   protected:
    ~Effects() = default;
  };

  Keys(Screen& screen, Effects& effects) : screen_(screen), effects_(effects) {}

  void key(uint8_t k, int64_t time_us);
  // Those typed during the search, read by the screen now shown.
  void read_pending_keys();
  // A tolerance entry ends, if one is open: the test loop comes back and reads the line.
  void end_entry(int64_t time_us);
  // The test loop takes over: no extended key is half read.
  void start_test_loop() { swallow_key_ = false; }
  // touchcal's target screens read only Esc.
  void set_touchcal(bool touchcal) { touchcal_ = touchcal; }

 private:
  void test_loop_key(uint8_t k, int64_t time_us);
  void free_drawing_key(uint8_t k, int64_t time_us);
  void entry_key(uint8_t k, int64_t time_us);
  void complete_entry(int64_t time_us);

  Screen& screen_;
  Effects& effects_;
  bool touchcal_ = false;
  bool swallow_key_ = false;  // the second byte of an extended key comes next
  bool entry_is_h_ = true;
  std::string entry_digits_;
  std::vector<std::pair<int64_t, uint8_t>> pending_;
};

}  // namespace report
