#pragma once
// Whether a window manager looks after the window: one that follows the EWMH (it names itself
// in _NET_SUPPORTING_WM_CHECK on the root window) carries out a request for full screen. On a
// bare X server (xinit touchtest, a kiosk, Xvfb) nothing does, and the window has to be placed
// over the screen by the program itself.

struct SDL_Window;

namespace host {

// True for a window on an X server with such a window manager, and for any video driver but
// X11 (Wayland's compositor, KMSDRM, which own the screen).
bool window_manager_present(SDL_Window* window);

}  // namespace host
