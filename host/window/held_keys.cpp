#include "host/window/held_keys.h"

#include <SDL.h>
#include <SDL_syswm.h>

// Last: Xlib's macros (None, Status, ...) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace host {
namespace {

// The keys down now, by X keycode; false when the window is not on X.
bool keys_down(SDL_Window* window, std::bitset<256>& down) {
  if (window == nullptr) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11 ||
      info.info.x11.display == nullptr)
    return false;
  char keys[32] = {};
  XQueryKeymap(info.info.x11.display, keys);
  down.reset();
  for (size_t code = 0; code < down.size(); ++code)
    if ((keys[code / 8] >> (code % 8)) & 1) down.set(code);
  return true;
}

}  // namespace

void HeldKeys::focus_gained(SDL_Window* window) {
  if (!keys_down(window, at_focus_)) at_focus_.reset();
}

bool HeldKeys::only_held_keys_down(SDL_Window* window) {
  std::bitset<256> now;
  if (!keys_down(window, now)) return false;
  at_focus_ &= now;  // a key let go since is no longer held from before
  return now.any() && (now & ~at_focus_).none();
}

void HeldKeys::key_released(SDL_Window* window) {
  if (at_focus_.none()) return;
  std::bitset<256> now;
  if (keys_down(window, now)) at_focus_ &= now;
}

}  // namespace host
