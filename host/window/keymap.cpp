#include "host/window/keymap.h"

#include <array>

namespace host {
namespace {

// PC scan codes (set 1) of the letter keys, a to z, for Alt+letter.
constexpr std::array<uint8_t, 26> letter_scan_codes = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

struct ExtendedKey {
  SDL_Scancode scancode;  // SDL scancodes are USB usage codes
  uint8_t pc_scan_code;
};

constexpr ExtendedKey extended_keys[] = {
    {SDL_SCANCODE_F1, 0x3B},     {SDL_SCANCODE_F2, 0x3C},       {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E},     {SDL_SCANCODE_F5, 0x3F},       {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41},     {SDL_SCANCODE_F8, 0x42},       {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44},    {SDL_SCANCODE_F11, 0x85},      {SDL_SCANCODE_F12, 0x86},
    {SDL_SCANCODE_HOME, 0x47},   {SDL_SCANCODE_UP, 0x48},       {SDL_SCANCODE_PAGEUP, 0x49},
    {SDL_SCANCODE_LEFT, 0x4B},   {SDL_SCANCODE_RIGHT, 0x4D},    {SDL_SCANCODE_END, 0x4F},
    {SDL_SCANCODE_DOWN, 0x50},   {SDL_SCANCODE_PAGEDOWN, 0x51}, {SDL_SCANCODE_INSERT, 0x52},
    {SDL_SCANCODE_DELETE, 0x53},
};

// With Num Lock off the keypad's digits are the cursor keys and send no text.
constexpr ExtendedKey keypad_cursor_keys[] = {
    {SDL_SCANCODE_KP_7, 0x47},      {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_4, 0x4B},      {SDL_SCANCODE_KP_6, 0x4D}, {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},      {SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
};

std::string extended(uint8_t scan_code) {
  return std::string{'\0', static_cast<char>(scan_code)};
}

template <size_t n>
int find_scan_code(const ExtendedKey (&table)[n], SDL_Scancode scancode) {
  for (const ExtendedKey& key : table) {
    if (key.scancode == scancode) return key.pc_scan_code;
  }
  return -1;
}

// Left Alt with a letter (by the layout's letter) or a digit (by position): 00h and the key's
// PC scan code; Alt+1 to Alt+9 and Alt+0 are 78h to 81h, as the BIOS gives them.
std::string alt_key(const SDL_Keysym& key) {
  if (key.sym >= SDLK_a && key.sym <= SDLK_z) return extended(letter_scan_codes[key.sym - SDLK_a]);
  if (key.scancode >= SDL_SCANCODE_1 && key.scancode <= SDL_SCANCODE_0)
    return extended(static_cast<uint8_t>(0x78 + (key.scancode - SDL_SCANCODE_1)));
  return {};
}

std::string key_down(const SDL_Keysym& key) {
  const uint16_t mod = key.mod;
  switch (key.scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      return "\r";
    case SDL_SCANCODE_ESCAPE:
      return "\x1b";
    case SDL_SCANCODE_BACKSPACE:
      return "\b";
    case SDL_SCANCODE_TAB:
      return (mod & KMOD_SHIFT) ? extended(0x0F) : "\t";
    default:
      break;
  }
  if ((mod & KMOD_CTRL) && key.sym >= SDLK_a && key.sym <= SDLK_z)
    return std::string(1, static_cast<char>(key.sym - SDLK_a + 1));
  if (int code = find_scan_code(extended_keys, key.scancode); code >= 0) return extended(code);
  if (!(mod & KMOD_NUM)) {
    if (int code = find_scan_code(keypad_cursor_keys, key.scancode); code >= 0)
      return extended(code);
  }
  return {};  // a character key: its text event follows
}

}  // namespace

std::string KeyMap::translate(const SDL_Event& event) {
  if (event.type == SDL_KEYDOWN) {
    const SDL_Keysym& key = event.key.keysym;
    drop_text_ = (key.mod & KMOD_LALT) != 0;
    if (drop_text_) {
      if (std::string bytes = alt_key(key); !bytes.empty()) return bytes;
    }
    return key_down(key);
  }
  if (event.type == SDL_TEXTINPUT) {
    if (drop_text_) {
      drop_text_ = false;
      return {};
    }
    // UTF-8; the PC keyboard has no code for characters outside ASCII here, so they are left out.
    std::string bytes;
    for (const char* p = event.text.text; *p; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c >= 0x20 && c < 0x7F) bytes.push_back(static_cast<char>(c));
    }
    return bytes;
  }
  return {};
}

}  // namespace host
