#pragma once
// The keyboard and the standard output stream, with DOS console semantics.
//
// Keys arrive as bytes in the order typed: a character key is its character (the keypad's
// + - * / give the same characters as the main keys; Ctrl+letter gives 01h to 1Ah, so Ctrl+C
// is the byte 03h and never a signal); an extended key is the byte 00h followed by the PC scan
// code (Insert is 00h 52h).
//
// Text written to standard output appears at the console cursor: in a graphics mode on the
// screen, at the text position, in the current text colour (VideoAdapter::teletype); in the
// start-up text mode on the terminal the program was started from.

#include <cstdint>
#include <string_view>

namespace pc {

// What read_key returns instead of a byte once the program has been asked to end (its window
// was closed, or it was sent a signal that ends it). From then on key_waiting is always true.
inline constexpr int key_quit = -1;

class Console {
 public:
  virtual ~Console() = default;

  // INT 21h function 0Bh: is a key waiting? Never waits.
  virtual bool key_waiting() = 0;

  // INT 21h function 08h: waits for the next key byte and returns it without echo, or key_quit.
  virtual int read_key() = 0;

  // INT 21h function 01h: as read_key, and the character is shown at the console cursor,
  // which moves one column right.
  virtual int read_key_echo() = 0;

  // How long, in microseconds, the key byte that read_key or read_key_echo returned last had
  // been waiting before it was read: a capture records the time a key arrived. 0 where the
  // console does not tell.
  virtual int64_t key_waited_us() { return 0; }

  // The standard output stream. Shown at once (no buffering beyond the call).
  virtual void write(std::string_view text) = 0;

  // True once the program has been asked to end.
  virtual bool quit_requested() = 0;

  // Nothing to do: returns as soon as a key or a received byte arrives, or after at most
  // timeout_ms. Lets a polling loop leave the machine idle; never needed for correctness.
  virtual void idle(uint32_t timeout_ms) = 0;

  // A line for the person running the program, outside the screen: something went wrong
  // that the screen does not show (a setting that could not be saved). The host writes it
  // on stderr with the program's name; the simulation keeps it for tests. A console with
  // nowhere to say it drops it.
  virtual void report(std::string_view /*line*/) {}
};

}  // namespace pc
