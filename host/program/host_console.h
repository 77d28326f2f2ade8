#pragma once
// The host's keyboard and standard output.
//
// In the start-up text mode the console is the terminal the program was started from: text
// goes to stdout at once, keys come from stdin. While a key is being read (or waited for)
// the terminal is in raw mode with ISIG off, so Ctrl+C is the byte 03h and Enter is 0Dh; it
// is put back straight after, so the terminal is never left raw. When stdin is not a
// terminal its bytes are the keys; at its end the console gives one Enter and then asks the
// program to end.
//
// In a graphics mode the console is the window: text is painted at the text position by the
// video adapter, keys come from the window's keyboard.
//
// On the terminal the console waits in a program's wait (program_wait.h) of its own, on stdin
// and its wake-up eventfd. A program without a window puts its lines into it: what they
// receive while the program is idle there is delivered by the program's thread itself.

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string_view>

#include "host/program/screen.h"
#include "host/serial/program_wait.h"
#include "platform/console.h"
#include "platform/video.h"

namespace host {

class HostConsole : public pc::Console {
 public:
  // signalled becomes true when the process is asked to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT).
  HostConsole(pc::VideoAdapter& video, Screen& window, const std::atomic<bool>& signalled);
  ~HostConsole() override;
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;

  bool key_waiting() override;
  int read_key() override;
  int read_key_echo() override;
  void write(std::string_view text) override;
  bool quit_requested() override;
  void idle(uint32_t timeout_ms) override;
  // "<program>: <line>" on stderr.
  void report(std::string_view line) override;

  // Drops the keys typed so far, in the window and on the terminal (a replay gives its own).
  void drop_typed_keys();

  // False: standard input is never read (HostSettings::reads_keys).
  void set_reads_keys(bool reads_keys) { reads_keys_ = reads_keys; }

  // Ends an idle() in text mode. Async-signal-safe: a write to wake_fd().
  void wake();
  int wake_fd() const { return wake_fd_; }

  // The wait of idle() and of the reads of keys on the terminal, which lines may join; nullptr
  // when it could not be made.
  ProgramWait* program_wait() { return waits_in_set_ ? &wait_ : nullptr; }

 private:
  bool key_ready();
  int take_key();
  void end_line_left_open();
  // Waits up to timeout_ms (-1: without end) for a byte on stdin and queues it; returns
  // sooner on a wake() when stop_on_wake, and always when the program is asked to end.
  void read_stdin(int timeout_ms, bool stop_on_wake);
  void queue_stdin_byte();
  void drain_wake();
  bool watch_stdin(bool read);

  pc::VideoAdapter& video_;
  Screen& window_;
  const std::atomic<bool>& signalled_;
  int wake_fd_ = -1;
  ProgramWait wait_;
  bool waits_in_set_ = false;   // wake_fd_ is in wait_, which the terminal's waits use
  bool stdin_watched_ = false;  // stdin is in wait_
  bool stdin_pollable_ = true;  // and can be (not a regular file, nor /dev/null)
  bool stdin_tty_ = false;
  bool reads_keys_ = true;
  termios found_{};                // the terminal's settings at start-up, put back at the end
  bool changed_terminal_ = false;  // the console made it raw at least once
  bool stdin_ended_ = false;       // its Enter is queued in typed_
  bool input_quit_ = false;        // that Enter was read: from now on the program is asked to end
  std::deque<uint8_t> typed_;      // bytes from stdin not read yet
  bool line_open_ = false;         // what was written on stdout last ended without a newline
};

}  // namespace host
