#include "host/window/window_manager.h"

#include <SDL.h>

// Last: Xlib's macros (None, Status, Bool, ...) would clash with names in the headers above.
#include <SDL_syswm.h>
#include <X11/Xatom.h>

namespace host {

bool window_manager_present(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  Display* display = info.info.x11.display;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;  // no client ever named the atom
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  const bool found =
      XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                         &format, &count, &left, &data) == Success &&
      type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return found;
}

}  // namespace host
