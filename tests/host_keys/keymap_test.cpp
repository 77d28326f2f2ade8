// The window's key events as DOS key bytes: one row a sequence of events and what it types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/window/keymap.h"

namespace {

SDL_Event key(SDL_Scancode scancode, SDL_Keycode sym = SDLK_UNKNOWN, uint16_t mod = KMOD_NONE,
              SDL_EventType type = SDL_KEYDOWN) {
  SDL_Event event{};
  event.type = type;
  event.key.keysym.scancode = scancode;
  event.key.keysym.sym = sym;
  event.key.keysym.mod = mod;
  return event;
}

SDL_Event text(const char* utf8) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  std::strncpy(event.text.text, utf8, sizeof event.text.text - 1);
  return event;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

struct Row {
  const char* what;
  std::vector<SDL_Event> events;
  std::string bytes;
};

const uint16_t num = KMOD_NUM;

TEST(KeyMap, EventsGiveDosKeyBytes) {
  using namespace std::string_literals;
  const std::vector<Row> rows = {
      {"a character key: its text only",
       {key(SDL_SCANCODE_A, SDLK_a), text("a"), key(SDL_SCANCODE_A, SDLK_a, 0, SDL_KEYUP)},
       "a"},
      {"keypad + - * / as the main keys",
       {key(SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, num), text("+"),
        key(SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, num), text("-"),
        key(SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, num), text("*"),
        key(SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, num), text("/")},
       "+-*/"},
      {"Ctrl+A, Ctrl+C, Ctrl+Z",
       {key(SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL), key(SDL_SCANCODE_C, SDLK_c, KMOD_RCTRL),
        key(SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL | KMOD_LSHIFT)},
       "\x01\x03\x1a"},
      {"Enter, keypad Enter, Esc, Backspace, Tab",
       {key(SDL_SCANCODE_RETURN), key(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, num),
        key(SDL_SCANCODE_ESCAPE), key(SDL_SCANCODE_BACKSPACE), key(SDL_SCANCODE_TAB)},
       "\r\r\x1b\b\t"},
      {"Shift+Tab", {key(SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT)}, "\0\x0f"s},
      {"function keys",
       {key(SDL_SCANCODE_F1), key(SDL_SCANCODE_F10), key(SDL_SCANCODE_F11), key(SDL_SCANCODE_F12)},
       "\0\x3b\0\x44\0\x85\0\x86"s},
      {"cursor keys, Insert, Delete",
       {key(SDL_SCANCODE_HOME), key(SDL_SCANCODE_UP), key(SDL_SCANCODE_PAGEUP),
        key(SDL_SCANCODE_LEFT), key(SDL_SCANCODE_RIGHT), key(SDL_SCANCODE_END),
        key(SDL_SCANCODE_DOWN), key(SDL_SCANCODE_PAGEDOWN), key(SDL_SCANCODE_INSERT),
        key(SDL_SCANCODE_DELETE)},
       "\0\x47\0\x48\0\x49\0\x4b\0\x4d\0\x4f\0\x50\0\x51\0\x52\0\x53"s},
      {"a held key repeats", {key(SDL_SCANCODE_UP), key(SDL_SCANCODE_UP)}, "\0\x48\0\x48"s},
      {"keypad without Num Lock: cursor keys",
       {key(SDL_SCANCODE_KP_8, SDLK_KP_8), key(SDL_SCANCODE_KP_0, SDLK_KP_0)},
       "\0\x48\0\x52"s},
      {"keypad with Num Lock: digits", {key(SDL_SCANCODE_KP_8, SDLK_KP_8, num), text("8")}, "8"},
      {"Alt+B: scan code, its text dropped, the next text kept",
       {key(SDL_SCANCODE_B, SDLK_b, KMOD_LALT), text("b"), key(SDL_SCANCODE_X, SDLK_x), text("x")},
       "\0\x30x"s},
      {"Alt+1 and Alt+0",
       {key(SDL_SCANCODE_1, SDLK_1, KMOD_LALT), text("1"), key(SDL_SCANCODE_0, SDLK_0, KMOD_LALT),
        text("0")},
       "\0\x78\0\x81"s},
      {"Alt with a key that sends no text drops nothing after it",
       {key(SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LALT), key(SDL_SCANCODE_X, SDLK_x), text("x")},
       "\0\x4bx"s},
      {"AltGr is the layout's: its character comes through",
       {key(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT), text("@")},
       "@"},
      {"characters outside ASCII are left out", {text("\xc3\xa9"), text("a\xe2\x82\xac")}, "a"},
      {"modifier keys alone give nothing",
       {key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT),
        key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL)},
       ""},
  };
  for (const Row& row : rows) {
    host::KeyMap map;
    std::string typed;
    for (const SDL_Event& event : row.events) typed += map.translate(event);
    EXPECT_EQ(hex(typed), hex(row.bytes)) << row.what;
  }
}

}  // namespace
