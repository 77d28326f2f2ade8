#include "host/window/pointer_event.h"

#include <algorithm>

namespace host {

// A window pixel maps to the adapter pixel it shows (division rounding towards zero, as SDL's
// logical size does); outside the picture (the bars of a window of another shape) it is kept
// to the picture's edge.
std::optional<PointerEvent> pointer_event(const SDL_Event& event, const Placement& picture) {
  if (picture.width <= 0 || picture.height <= 0 || picture.scale <= 0) return std::nullopt;
  PointerEvent e;
  int x = 0;
  int y = 0;
  switch (event.type) {
    case SDL_MOUSEMOTION:
      e.kind = PointerEvent::Kind::move;
      x = event.motion.x;
      y = event.motion.y;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      e.kind = event.type == SDL_MOUSEBUTTONDOWN ? PointerEvent::Kind::press
                                                 : PointerEvent::Kind::release;
      x = event.button.x;
      y = event.button.y;
      switch (event.button.button) {
        case SDL_BUTTON_LEFT:
          e.button = PointerEvent::Button::left;
          break;
        case SDL_BUTTON_MIDDLE:
          e.button = PointerEvent::Button::middle;
          break;
        case SDL_BUTTON_RIGHT:
          e.button = PointerEvent::Button::right;
          break;
        default:
          return std::nullopt;
      }
      break;
    default:
      return std::nullopt;
  }
  e.x = std::clamp((x - picture.x) / picture.scale, 0, picture.width - 1);
  e.y = std::clamp((y - picture.y) / picture.scale, 0, picture.height - 1);
  return e;
}

}  // namespace host
