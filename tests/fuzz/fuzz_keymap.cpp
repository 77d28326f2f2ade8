// The window's key map over arbitrary sequences of SDL events.
//
// Each event takes eight bytes: its type (key-down, key-up, text or another), the scancode
// (two bytes), the key symbol (a byte: an ASCII symbol below 80h, else a key symbol built
// from the scancode as SDL makes them), the modifiers (two bytes), and the length of the text
// (up to 31 characters, taken from the bytes that follow).
//
// Checked on what every event gives: each 00h is followed by one byte, the scan code, which is
// not 00h; every other byte is an ASCII character or control code (01h to 7Eh).

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/window/keymap.h"

namespace {

void check(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b == 0) {
      if (i + 1 >= bytes.size() || bytes[i + 1] == 0) {
        std::fprintf(stderr, "extended key without its scan code at %zu of %zu\n", i, bytes.size());
        std::abort();
      }
      ++i;
    } else if (b >= 0x7F) {
      std::fprintf(stderr, "byte %02Xh is no PC key character\n", b);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::KeyMap keymap;
  size_t at = 0;
  while (at + 8 <= size) {
    const uint8_t* e = data + at;
    at += 8;
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    const uint32_t types[] = {SDL_KEYDOWN, SDL_KEYUP, SDL_TEXTINPUT, SDL_MOUSEMOTION};
    event.type = types[e[0] % 4];
    const auto scancode = static_cast<SDL_Scancode>((e[1] << 8 | e[2]) % SDL_NUM_SCANCODES);
    if (event.type == SDL_TEXTINPUT) {
      const size_t length = std::min<size_t>(e[7] % 32, size - at);
      std::memcpy(event.text.text, data + at, length);
      event.text.text[length] = '\0';
      at += length;
    } else {
      event.key.keysym.scancode = scancode;
      event.key.keysym.sym = e[3] < 0x80 ? e[3] : SDL_SCANCODE_TO_KEYCODE(scancode);
      event.key.keysym.mod = static_cast<uint16_t>(e[4] << 8 | e[5]);
    }
    check(keymap.translate(event));
  }
  return 0;
}
