/*
 * Turns each key byte into a change of the shared screen, a call on Effects, or both, depending on
 * the screen showing when the key is read. A zero byte announces an extended key, and the byte
 * after it is dropped on whichever screen comes next. Keys that come during the search are queued
 * with their times and go through the same dispatch once read_pending_keys is called. Leaving a
 * tolerance entry or free drawing restores the test loop first and reads the line afterwards, so
 * the waiting bytes meet the right screen.
 */
#include "report/reading/keys.h"

#include <cstdlib>

namespace report {

namespace {

constexpr uint8_t key_esc = 0x1B;
constexpr uint8_t key_enter = 13;

// The test loop's mode keys.
constexpr std::pair<uint8_t, Mode> mode_keys[] = {
    {'-', Mode::line}, {'+', Mode::cross}, {'*', Mode::point}, {'/', Mode::linear}};

}  // namespace

void Keys::key(uint8_t k, int64_t time_us) {
  if (swallow_key_) {
    swallow_key_ = false;  // an extended key's scan code has no command anywhere
    return;
  }
  switch (screen_) {
    case Screen::test_loop:
      test_loop_key(k, time_us);
      return;
    case Screen::free_drawing:
      free_drawing_key(k, time_us);
      return;
    case Screen::tolerance_entry:
      entry_key(k, time_us);
      return;
    case Screen::error_screen:
      // Keys are compared byte by byte there: an extended key's second byte counts too.
      if (k == 'R' || k == 'r') {
        // Set before the call, so retry already runs under the connecting screen.
        screen_ = Screen::connecting;
        effects_.retry();
      } else if (k == key_esc) {
        screen_ = Screen::ended;
      }
      return;
    case Screen::connecting:
      // Queued raw: a zero byte marks an extended key only when it is replayed.
      pending_.emplace_back(time_us, k);
      return;
    default:
      return;  // keys after the end
  }
}

void Keys::read_pending_keys() {
  std::vector<std::pair<int64_t, uint8_t>> keys;
  // The queue is emptied before the replay because key() may append to it: if a replayed R brings
  // the search back, the keys after it wait again.
  keys.swap(pending_);
  for (const auto& [time_us, k] : keys) key(k, time_us);
}

void Keys::end_entry(int64_t time_us) {
  if (screen_ != Screen::tolerance_entry) return;
  screen_ = Screen::test_loop;
  // Pending keys go first, so the line is read under the screen and mode they leave.
  read_pending_keys();
  effects_.read_line(time_us);
}

void Keys::test_loop_key(uint8_t k, int64_t time_us) {
  // touchcal's target screens have no modes and no Reset: Backspace and R there take points
  // back, and only Esc ends the connection.
  if (touchcal_) {
    if (k == 0) {
      swallow_key_ = true;  // an extended key's scan code, read and dropped
    } else if (k == key_esc) {
      effects_.end_connection(time_us, Screen::ended, false);
    }
    return;
  }
  for (const auto& [mode_key, mode] : mode_keys) {
    if (k == mode_key) {
      effects_.set_mode(mode);
      return;
    }
  }
  switch (k) {
    case 0:
      swallow_key_ = true;
      return;
    case 'C':
    case 'c':
      effects_.clear(false, time_us);
      return;
    case 'F':
    case 'f':
      effects_.start_free_drawing();
      screen_ = Screen::free_drawing;
      return;
    case 'H':
    case 'h':
    case 'V':
    case 'v':
      // One entry screen serves both tolerances; this flag tells complete_entry which one was
      // typed.
      entry_is_h_ = k == 'H' || k == 'h';
      entry_digits_.clear();
      screen_ = Screen::tolerance_entry;
      return;
    case 'R':
    case 'r':
      // The next screen is handed to end_connection, not set here.
      effects_.end_connection(time_us, Screen::connecting, true);
      return;
    case key_esc:
      effects_.end_connection(time_us, Screen::ended, false);
      return;
    default:
      return;
  }
}

void Keys::free_drawing_key(uint8_t k, int64_t time_us) {
  if (k == 0) {
    swallow_key_ = true;
  } else if (k == 'O' || k == 'o') {
    effects_.close_stroke(true, time_us);
    screen_ = Screen::test_loop;
    effects_.read_line(time_us);
  } else if (k == 'C' || k == 'c') {
    effects_.clear(true, time_us);
  } else if (k == key_esc) {
    effects_.end_connection(time_us, Screen::ended, false);
  }
}

void Keys::entry_key(uint8_t k, int64_t time_us) {
  if (k == 0) {
    swallow_key_ = true;
  } else if (k >= '0' && k <= '9') {
    entry_digits_ += static_cast<char>(k);
    // The fourth digit completes the entry without Enter: 0, 0, 1, 5 gives 15 at the 5.
    if (entry_digits_.size() == 4) complete_entry(time_us);
  } else if (k == key_enter) {
    if (entry_digits_.empty()) {
      end_entry(time_us);  // abandoned
    } else {
      complete_entry(time_us);
    }
  }
}

void Keys::complete_entry(int64_t time_us) {
  // One to four digits, so 0 to 9999. Reported before end_entry reads the line, so the waiting
  // bytes come after the change.
  effects_.tolerance_typed(entry_is_h_, std::atoi(entry_digits_.c_str()), time_us);
  end_entry(time_us);
}

}  // namespace report
