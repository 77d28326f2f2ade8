#pragma once
// The SDL2 window that shows the video adapter in a graphics mode, and the keyboard that
// comes with it.
//
// The window follows the adapter: pump() opens it when the adapter has entered a graphics mode
// and closes it when the adapter is back in the start-up text mode, so a program that never
// leaves text mode never touches the display. The adapter memory (palette indices) is drawn
// through the palette onto the window's surface, integer-scaled and centred (window_picture.h),
// at most once per display refresh and only when the adapter's generation moved on; only the
// rows that changed are drawn and sent to the display. The window has no renderer: SDL allows
// a window its surface or a renderer, not both. F12 saves the screen (screenshot.h); Alt+Enter and
// F11 switch desktop full screen on and off, the picture integer-scaled and centred on black. None
// of these keys is passed on to the program.
//
// The window is shown by a real video driver of SDL's. The offscreen and dummy drivers, which
// show nothing, are taken only when SDL_VIDEODRIVER names them.

#include <SDL.h>

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/serial/program_wait.h"
#include "host/window/held_keys.h"
#include "host/window/keymap.h"
#include "host/window/pointer_event.h"
#include "host/window/window_picture.h"
#include "platform/video.h"

namespace host {

struct WindowOptions {
  int scale = 0;            // the window's size in picture sizes; 0: 2 where the screen has room
  bool fullscreen = false;  // open in desktop full screen
};

class Window {
 public:
  explicit Window(pc::VideoAdapter& video, WindowOptions options = {});
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Follows the adapter's mode, takes the events that are waiting and presents the frame when
  // it changed and a refresh has passed since the last one. Cheap enough to call in every poll.
  // Does nothing on any thread but the one that made the window (a tick hook's thread).
  void pump();

  // Waits up to timeout_ms for an event (a key, a wake(), the window's own), then pumps.
  // Returns sooner when a changed frame is due to be presented. On X11 it waits in
  // program_wait(), on the X connection, the wake-up descriptor and the devices of the lines
  // given it together, and delivers what those lines receive meanwhile itself; elsewhere in
  // SDL_WaitEventTimeout.
  void wait(uint32_t timeout_ms);

  // The wait that the program's tty lines may join (TtyOptions::program_wait).
  ProgramWait* program_wait() { return &program_wait_; }

  // Ends a wait() from any thread: one write to a descriptor, and none while an earlier
  // wake-up is still to be taken by wait(), however many come meanwhile; no X request. Returns
  // false (and does nothing) while the window is not open.
  bool wake();

  // Starts SDL's video with a driver that shows a window, ahead of the window, so that a
  // program that cannot show one learns it before it starts. Returns empty, or why it cannot
  // ("no display (DISPLAY and WAYLAND_DISPLAY are unset)"). Opening the window starts it too.
  std::string start_video();

  // The window's title; by default the program's name.
  void set_title(const std::string& title);

  bool fullscreen() const { return fullscreen_; }

  bool is_open() const { return window_ != nullptr; }
  // The window's close button was pressed.
  bool close_requested() const { return close_requested_; }

  // Mouse events in the window go to handler (on the window's thread), and none to the
  // program. An empty handler drops them.
  void set_pointer_handler(std::function<void(const PointerEvent&)> handler) {
    pointer_handler_ = std::move(handler);
  }

  // Key bytes typed in the window, in order.
  bool key_waiting() const { return !keys_.empty(); }
  uint8_t take_key();

 private:
  using Clock = std::chrono::steady_clock;

  void follow_mode();
  void open_window();
  void close_window();
  void handle(const SDL_Event& event);
  void present_if_due();
  void lose_window();
  void set_fullscreen(bool on);
  SDL_Surface* take_surface();
  void take_wake(bool readable);
  void take_events();

  pc::VideoAdapter& video_;
  const WindowOptions options_;
  std::string title_;
  bool fullscreen_ = false;     // desktop full screen, kept when the window is opened again
  bool window_manager_ = true;  // one carries out full screen; else the window is placed here
  SDL_Rect windowed_{};         // where the window was before full screen, without a manager
  const std::thread::id owner_ = std::this_thread::get_id();
  SDL_Window* window_ = nullptr;
  std::optional<WindowPicture> picture_;  // while the window is open
  // Where the picture is drawn when the window's surface is not 4 bytes a pixel; its changes
  // are copied (and converted) onto the window's surface.
  SDL_Surface* canvas_ = nullptr;
  SDL_Surface* surface_ = nullptr;  // the window's surface as last drawn on, and its size
  int surface_width_ = 0;
  int surface_height_ = 0;
  bool open_failed_ = false;    // said once on stderr; not retried until the next graphics mode
  bool sdl_started_ = false;    // SDL_Quit is due at the end
  bool video_running_ = false;  // SDL's video subsystem is initialised

  std::function<void(const PointerEvent&)> pointer_handler_;
  KeyMap key_map_;
  // Keys that were down when the window gained the keyboard: held from before, they are no
  // key presses, nor are their repeats, until they are let go.
  HeldKeys held_keys_;
  std::bitset<SDL_NUM_SCANCODES> held_;
  bool drop_held_text_ = false;  // the text event that follows a held key's repeat
  std::deque<uint8_t> keys_;
  bool close_requested_ = false;

  uint64_t presented_generation_ = 0;
  bool presented_ = false;  // the window shows presented_generation_
  Clock::duration refresh_period_ = std::chrono::microseconds(16667);
  Clock::time_point last_present_{};
  Clock::time_point last_poll_{};
  Clock::time_point last_events_{};  // SDL was last asked for events
  // SDL_PollEvent found nothing and nothing has used the X connection since: an event would
  // make it readable.
  bool x_quiet_ = false;
  bool x_looked_at_ = false;  // wait() found the connection quiet just now

  ProgramWait program_wait_;  // the X connection, wake_fd_ and the lines' devices
  // wake() may run on a reader thread while the window opens or closes.
  int wake_fd_ = -1;                       // an eventfd, readable while a wake-up waits
  int x_fd_ = -1;                          // the X connection while the window is open on X11
  std::atomic<bool> wakes_taken_{false};   // the window is open
  std::atomic<bool> wake_pending_{false};  // written, not yet taken by wait()
  // Without an X connection to wait on, the wait is SDL's, and a wake-up is an SDL event.
  std::atomic<bool> push_wakes_{false};
  std::mutex wake_mutex_;
  uint32_t wake_event_ = 0;  // 0 while SDL's video subsystem is not running
};

}  // namespace host
