#pragma once
// The keys that were already down when the window gained the keyboard: the Esc or the Enter
// that started the program, a key held while another window had the focus. Their first
// key-down in the window (SDL sends one when the key repeats, or when it learns of the held
// key) is no key press. The X server is asked which keys are down (SDL's X11 video only;
// elsewhere nothing is known to be held).

#include <bitset>

struct SDL_Window;

namespace host {

class HeldKeys {
 public:
  // The window has just gained the keyboard: the keys down now are held from before.
  void focus_gained(SDL_Window* window);
  // For a key-down that is no repeat: true when every key down now was down at the focus and
  // has not been let go since, so that this key-down can only be one of theirs.
  bool only_held_keys_down(SDL_Window* window);
  // A key was let go: the keys held from before that are up now are held no longer.
  void key_released(SDL_Window* window);

 private:
  std::bitset<256> at_focus_;  // by X keycode
};

}  // namespace host
