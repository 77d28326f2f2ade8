#include "host/window/x_watch.h"

#include <SDL.h>

#include <atomic>

// Last: Xlib's macros (None, Status, Bool, ...) would clash with names in the headers above.
#include <SDL_syswm.h>

namespace host {
namespace {

// Xlib's handlers are the process's; ours are not taken away at the window's closing, since
// errors about the window can still come from requests that were under way.
struct XWatch {
  unsigned long window = 0;
  unsigned long closed = 0;  // a window the program closed itself
  XErrorHandler previous_error = nullptr;
  std::atomic<bool> lost{false};
};
XWatch x_watch;

// Errors about the window (another program destroyed it), and from then on all errors,
// which follow from it, mark it lost; others go to the handler before ours.
int on_x_error(Display* display, XErrorEvent* error) {
  const bool about_window = error->error_code == BadWindow || error->error_code == BadDrawable;
  if (about_window && x_watch.closed != 0 && error->resourceid == x_watch.closed) return 0;
  if (x_watch.lost || (about_window && error->resourceid == x_watch.window)) {
    x_watch.lost = true;
    return 0;
  }
  return x_watch.previous_error ? x_watch.previous_error(display, error) : 0;
}

// The connection broke (the server went away, or another program killed the client): Xlib
// calls this, then the exit handler, which returns instead of ending the process. From then
// on Xlib's calls on the connection do nothing.
int on_x_io_error(Display*) {
  x_watch.lost = true;
  return 0;
}
void on_x_exit(Display*, void*) {}

void install_error_handler() {
  if (const XErrorHandler before = XSetErrorHandler(on_x_error); before != on_x_error)
    x_watch.previous_error = before;
}

}  // namespace

void prepare_x_watch() {
  install_error_handler();
}

void watch_x_connection(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  x_watch.window = info.info.x11.window;
  x_watch.closed = 0;
  x_watch.lost = false;
  install_error_handler();
  XSetIOErrorHandler(on_x_io_error);
  XSetIOErrorExitHandler(info.info.x11.display, on_x_exit, nullptr);
}

bool x_connection_lost() {
  return x_watch.lost;
}

int x_connection_fd(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return -1;
  return ConnectionNumber(info.info.x11.display);
}

void x_window_closing() {
  x_watch.closed = x_watch.window;
  x_watch.window = 0;
}

}  // namespace host
