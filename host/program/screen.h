#pragma once
// The window of a program that shows one, as the clock, the console and the host PC ask for
// it. A console program has none (NoScreen); a window program's PC is handed one by the window
// side (window_screen.h).

#include <cstdint>
#include <string>

#include "host/serial/port_table.h"
#include "host/serial/program_wait.h"
#include "platform/serial.h"

namespace host {

class Screen {
 public:
  virtual ~Screen() = default;

  // Follows the video adapter's mode and takes the events that are waiting. Cheap enough to
  // call in every poll.
  virtual void pump() = 0;
  // Waits up to timeout_ms for an event (a key, a wake(), the window's own), then pumps.
  virtual void wait(uint32_t timeout_ms) = 0;
  // Ends a wait() from any thread. False when no window is open to wait in: the program waits
  // on the terminal then.
  virtual bool wake() = 0;
  // The set wait() waits in, which tty lines may join so that what they receive while the
  // program waits is delivered on its thread (program_wait.h); nullptr: none.
  virtual ProgramWait* program_wait() { return nullptr; }
  virtual bool is_open() const = 0;
  // The window's close button was pressed.
  virtual bool close_requested() const = 0;
  // Key bytes typed in the window, in order.
  virtual bool key_waiting() const = 0;
  virtual uint8_t take_key() = 0;

  // Makes sure the window can be shown, before any port is opened: empty, or why it cannot.
  virtual std::string start_video() = 0;
  // The ports are open: `program` is the title's start, com what the table named, failures
  // the first line said about each port that could not be opened, and lines the ports as
  // opened (before any capture or replay wraps them), which stay until ports_closing(): a
  // window follows a line's lost() in its title.
  virtual void ports_opened(const std::string& program, const PortEntry (&com)[2],
                            const std::string (&failures)[2], pc::SerialLine* (&lines)[2]) = 0;
  // The ports are about to close: nothing may reach them from the window any more.
  virtual void ports_closing() = 0;
};

// No window: the program runs in its terminal alone.
class NoScreen final : public Screen {
 public:
  void pump() override {}
  void wait(uint32_t) override {}
  bool wake() override { return false; }
  bool is_open() const override { return false; }
  bool close_requested() const override { return false; }
  bool key_waiting() const override { return false; }
  uint8_t take_key() override { return 0; }
  std::string start_video() override { return {}; }
  void ports_opened(const std::string&, const PortEntry (&)[2], const std::string (&)[2],
                    pc::SerialLine* (&)[2]) override {}
  void ports_closing() override {}
};

}  // namespace host
