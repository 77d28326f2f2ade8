#pragma once
// Watching the window's X connection, so that losing the window ends the program through its
// normal way out. By default Xlib ends the process on the spot, from inside whichever call met
// the error, with the port and the terminal left as the program had set them.

struct SDL_Window;

namespace host {

// Puts the error handler in place before SDL's video starts, so that SDL, which puts back the
// handler it found when its video ends, puts back ours: errors can still come then, on SDL's
// second connection, from a wake-up sent to the window while it was being closed.
void prepare_x_watch();

// Puts the handlers in place for this window (SDL's X11 video only; any other leaves nothing
// watched) and clears an earlier loss. Call at every opening of the window: SDL puts back the
// handler it found when its video ends. There is one window.
void watch_x_connection(SDL_Window* window);

// The watched window was destroyed by another program, or its X connection broke. From then on
// Xlib's calls on the connection do nothing, and SDL's teardown would wait on it for ever.
bool x_connection_lost();

// The window is being closed by the program: errors about it from then on are no loss.
void x_window_closing();

// The descriptor of the window's X connection, on which its events arrive (SDL's X11 video),
// or -1.
int x_connection_fd(SDL_Window* window);

}  // namespace host
