#pragma once
// The window's mouse in adapter pixels: SDL's mouse events translated into what the program's
// pointer handler sees.

#include <SDL.h>

#include <cstdint>
#include <optional>

#include "host/window/window_picture.h"

namespace host {

// What the mouse did in the window, at the adapter pixel under the pointer, kept inside the
// screen.
// Kind::none comes once per pump in which the window took events: time has passed.
struct PointerEvent {
  enum class Kind : uint8_t { none, press, move, release };
  enum class Button : uint8_t { none, left, middle, right };
  Kind kind = Kind::none;
  Button button = Button::none;
  int x = 0;
  int y = 0;
};

// A mouse button or motion event (in window pixels) on the picture placed so in the window;
// nothing for other events and for buttons other than the left, middle and right.
std::optional<PointerEvent> pointer_event(const SDL_Event& event, const Placement& picture);

}  // namespace host
