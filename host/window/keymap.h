#pragma once
// The window's keyboard as a PC keyboard: SDL events in, DOS key bytes out.
//
// Printable characters come from SDL's text events, so the keyboard layout is the user's and
// the keypad's + - * / give the same characters as the main keys. Everything else comes from
// key-down events: Ctrl+letter as 01h to 1Ah, Enter (both), Esc, Backspace and Tab as their
// bytes, and the extended keys as 00h followed by the PC scan code. Left Alt with a letter or
// digit gives 00h and the key's scan code (with any other key, that key's own bytes), and the
// text event that SDL sends after it is dropped. Right Alt is left to the layout: it is AltGr
// on most keyboards outside the US, and the characters it types come through.

#include <SDL.h>

#include <cstdint>
#include <string>

namespace host {

class KeyMap {
 public:
  // The key bytes that this event gives, in order; empty when it gives none.
  std::string translate(const SDL_Event& event);

 private:
  bool drop_text_ = false;  // the last key-down was an Alt combination
};

}  // namespace host
