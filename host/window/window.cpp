#include "host/window/window.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "host/window/held_keys.h"
#include "host/window/screenshot.h"
#include "host/window/window_manager.h"
#include "host/window/x_watch.h"
#include "platform/stderr_line.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// Key bytes the program has not read yet are kept up to this many; more is typing into a
// program that is not listening.
constexpr size_t key_queue_limit = 256;

// SDL's own upkeep in its event pump (the screen saver kept off, the cursor's confinement)
// runs at least this often, whatever comes.
constexpr auto sdl_upkeep_period = 50ms;

// What ended a wait in the program's wait set, besides the lines.
constexpr uint32_t x_connection_tag = 1;
constexpr uint32_t wake_tag = 2;

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

bool set_in_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Why no video driver that shows a window started: the display variables, or what SDL said.
std::string no_display_reason(const std::string& sdl_error) {
  std::string displays;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!set_in_environment(name)) continue;
    if (!displays.empty()) displays += ' ';
    displays.append(name).append("=").append(std::getenv(name));
  }
  if (displays.empty()) return "no display (DISPLAY and WAYLAND_DISPLAY are unset)";
  return "the display cannot be opened (" + displays + ")" +
         (sdl_error.empty() ? std::string() : ": " + sdl_error);
}

// Alt+Enter and F11: the window's own keys for full screen.
bool is_fullscreen_key(const SDL_Keysym& key) {
  if (key.scancode == SDL_SCANCODE_F11) return true;
  return (key.mod & KMOD_ALT) &&
         (key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER);
}

}  // namespace

Window::Window(pc::VideoAdapter& video, WindowOptions options)
    : video_(video),
      options_(options),
      title_(program_invocation_short_name),
      fullscreen_(options.fullscreen),
      wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!program_wait_.add(wake_fd_, wake_tag) && wake_fd_ >= 0) {
    ::close(wake_fd_);
    wake_fd_ = -1;
  }
}

Window::~Window() {
  close_window();
  if (sdl_started_ && !x_connection_lost()) SDL_Quit();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

uint8_t Window::take_key() {
  const uint8_t byte = keys_.front();
  keys_.pop_front();
  return byte;
}

void Window::pump() {
  if (std::this_thread::get_id() != owner_) return;
  follow_mode();
  if (!window_) return;
  const Clock::time_point now = Clock::now();
  // A program polling in a tight loop need not look more often. On X11 SDL is asked only
  // when the connection has something to read (or was used since SDL last found it empty),
  // and now and then for its own upkeep.
  if (now - last_poll_ >= 1ms) {
    last_poll_ = now;
    if (x_fd_ < 0 || !x_quiet_ || now - last_events_ >= sdl_upkeep_period ||
        (!x_looked_at_ && readable_now(x_fd_))) {
      take_events();
    }
    x_looked_at_ = false;
    if (pointer_handler_) pointer_handler_(PointerEvent{});
  }
  if (x_connection_lost()) {
    lose_window();
    return;
  }
  present_if_due();
}

// The window was destroyed or its X connection broke: the program is asked to end, as by the
// close button, and nothing more is drawn.
void Window::lose_window() {
  if (close_requested_) return;
  close_requested_ = true;
  pc::say_on_stderr("the window is gone; ending");
}

void Window::wait(uint32_t timeout_ms) {
  if (std::this_thread::get_id() != owner_) return;
  follow_mode();
  if (!window_) return;
  if (x_connection_lost()) {
    pump();
    return;
  }
  auto timeout = std::chrono::milliseconds(timeout_ms);
  if (!presented_ || video_.generation() != presented_generation_) {
    const auto until_due = std::chrono::ceil<std::chrono::milliseconds>(
        last_present_ + refresh_period_ - Clock::now());
    timeout = std::clamp(until_due, 0ms, timeout);
  }
  SDL_Event event;
  bool woken = false;
  if (timeout > 0ms && x_fd_ >= 0) {
    // SDL's queue and Xlib's are empty once SDL_PollEvent finds nothing, and what the program
    // asked of the server has been flushed: from then on an event shows on the connection.
    if (!x_quiet_ && SDL_PollEvent(&event)) {
      handle(event);
    } else {
      x_quiet_ = true;
      // Bytes that arrive meanwhile are delivered in there, before it returns.
      const uint32_t ready = program_wait_.wait(static_cast<int>(timeout.count()));
      if (ready & x_connection_tag) x_quiet_ = false;
      woken = (ready & wake_tag) != 0;
      x_looked_at_ = x_quiet_;  // pump() need not look again
    }
  } else if (timeout > 0ms && SDL_WaitEventTimeout(&event, static_cast<int>(timeout.count()))) {
    handle(event);
  }
  take_wake(woken);
  // Events that came are taken now; a wake-up alone asks nothing of SDL.
  if (!x_quiet_ || x_fd_ < 0) last_poll_ = {};
  pump();
}

// Everything SDL has for the window; Xlib's queue is empty after.
void Window::take_events() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle(event);
  x_quiet_ = true;
  last_events_ = Clock::now();
}

// The descriptor is read before the wake-up counts as taken: a wake() in between finds one
// still pending and writes nothing, and its byte is in the ring before the program looks.
void Window::take_wake(bool readable) {
  if (!readable && !wake_pending_.load()) return;
  uint64_t count;
  [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof count);
  wake_pending_ = false;
}

bool Window::wake() {
  if (!wakes_taken_.load()) return false;
  if (wake_pending_.exchange(true)) return true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
  if (!push_wakes_.load()) return true;
  std::lock_guard lock(wake_mutex_);
  if (wake_event_ != 0) {
    SDL_Event event{};
    event.type = wake_event_;
    SDL_PushEvent(&event);
  }
  return true;
}

void Window::follow_mode() {
  if (!video_.graphics()) {
    open_failed_ = false;
    if (window_) close_window();
    return;
  }
  if (window_ && picture_ &&
      (picture_->placement().width != video_.width() ||
       picture_->placement().height != video_.height()))
    close_window();
  if (!window_ && !open_failed_) open_window();
}

std::string Window::start_video() {
  if (video_running_) return {};
  // SIGINT and SIGTERM belong to the host PC, which turns them into a quit request.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Without a display SDL falls back to drivers that draw into memory, and the program would
  // run with its window nowhere to be seen, holding its port. Unless SDL_VIDEODRIVER names
  // the drivers, SDL may choose among those that show a window: X11 with DISPLAY, Wayland
  // with WAYLAND_DISPLAY (without it the Wayland client library complains on stderr), and
  // those that need neither, such as KMSDRM on a text console.
  const bool named = set_in_environment("SDL_VIDEODRIVER");
  if (!named) {
    std::string drivers;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
      const std::string_view driver = SDL_GetVideoDriver(i);
      if (driver == "offscreen" || driver == "dummy" || driver == "evdev" ||
          (driver == "x11" && !set_in_environment("DISPLAY")) ||
          (driver == "wayland" && !set_in_environment("WAYLAND_DISPLAY")))
        continue;
      if (!drivers.empty()) drivers += ',';
      drivers += driver;
    }
    if (drivers.empty()) return no_display_reason("");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  prepare_x_watch();
  const bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  const std::string error = ok ? std::string() : SDL_GetError();
  if (!named) SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  if (!ok) return no_display_reason(error);
  // On X11 the window's surface is shared memory that the server copies from, rectangle by
  // rectangle. SDL would otherwise put it on a texture and have its 2D renderer present the
  // whole window for every update (through software GL on a server without acceleration).
  if (const char* driver = SDL_GetCurrentVideoDriver(); driver && std::strcmp(driver, "x11") == 0)
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  sdl_started_ = true;
  video_running_ = true;
  return {};
}

void Window::set_title(const std::string& title) {
  title_ = title;
  if (window_) SDL_SetWindowTitle(window_, title_.c_str());
  x_quiet_ = false;
}

void Window::open_window() {
  const int width = video_.width();
  const int height = video_.height();
  if (const std::string why = start_video(); !why.empty()) {
    pc::say_on_stderr("cannot open a window: " + why);
    open_failed_ = true;
    return;
  }

  int scale = options_.scale;
  SDL_Rect usable;
  const bool screen_known = SDL_GetDisplayUsableBounds(0, &usable) == 0;
  if (scale <= 0) {
    scale = screen_known && usable.w >= 2 * width && usable.h >= 2 * height ? 2 : 1;
  } else if (screen_known) {
    // A window larger than the screen would open mostly off it: the scale asked for is cut to
    // the largest that fits (at least 1), and that is said.
    const int fits = std::max(1, std::min(usable.w / width, usable.h / height));
    if (scale > fits) {
      pc::say_on_stderr("--scale " + std::to_string(scale) + ": the window opens at " +
                        std::to_string(fits) + ", the most that fits the screen (" +
                        std::to_string(usable.w) + " x " + std::to_string(usable.h) + ")");
      scale = fits;
    }
  }
  window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             width * scale, height * scale,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  SDL_Surface* surface = window_ ? SDL_GetWindowSurface(window_) : nullptr;
  if (surface && surface->format->BytesPerPixel != 4) {
    canvas_ = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_RGB888);
    if (!canvas_) surface = nullptr;
  }
  if (!surface) {
    pc::say_on_stderr(std::string("cannot open a window: ") + SDL_GetError());
    close_window();
    open_failed_ = true;
    return;
  }
  std::array<uint32_t, 16> colours{};
  const SDL_PixelFormat* format = canvas_ ? canvas_->format : surface->format;
  const std::span<const uint32_t> palette = pc::adapter_palette(video_.adapter());
  for (size_t i = 0; i < colours.size(); ++i) {
    const uint32_t rgb = palette[std::min(i, palette.size() - 1)];
    colours[i] = SDL_MapRGB(format, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                            static_cast<uint8_t>(rgb));
  }
  picture_.emplace(width, height, colours);
  surface_ = nullptr;  // the first frame takes it
  window_manager_ = window_manager_present(window_);
  if (fullscreen_) set_fullscreen(true);

  SDL_DisplayMode display;
  refresh_period_ = std::chrono::microseconds(16667);
  if (SDL_GetCurrentDisplayMode(std::max(SDL_GetWindowDisplayIndex(window_), 0), &display) == 0 &&
      display.refresh_rate > 0)
    refresh_period_ = std::chrono::microseconds(1000000 / display.refresh_rate);
  presented_ = false;
  SDL_StartTextInput();

  watch_x_connection(window_);

  x_fd_ = wake_fd_ >= 0 ? x_connection_fd(window_) : -1;
  if (x_fd_ >= 0 && !program_wait_.add(x_fd_, x_connection_tag)) x_fd_ = -1;
  x_quiet_ = false;
  push_wakes_ = x_fd_ < 0;
  {
    std::lock_guard lock(wake_mutex_);
    wake_event_ = SDL_RegisterEvents(1);
    if (wake_event_ == static_cast<uint32_t>(-1)) wake_event_ = 0;
  }
  take_wake(true);
  wakes_taken_ = true;
}

void Window::close_window() {
  wakes_taken_ = false;
  program_wait_.remove(x_fd_);
  x_fd_ = -1;
  {
    std::lock_guard lock(wake_mutex_);
    wake_event_ = 0;
  }
  if (x_connection_lost()) {
    // SDL's teardown would wait on the X connection for events that can no longer come (the
    // window's unmapping). The program is ending: what SDL holds goes with the process.
    window_ = nullptr;
    surface_ = nullptr;
    picture_.reset();
    if (canvas_) SDL_FreeSurface(canvas_);  // ours, plain memory
    canvas_ = nullptr;
    return;
  }
  x_window_closing();
  picture_.reset();
  if (canvas_) SDL_FreeSurface(canvas_);
  canvas_ = nullptr;
  if (window_) SDL_DestroyWindow(window_);
  window_ = nullptr;
  surface_ = nullptr;
  if (video_running_) {
    SDL_StopTextInput();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_running_ = false;
  }
}

void Window::handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      close_requested_ = true;
      return;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) close_requested_ = true;
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
        held_.reset();
        held_keys_.focus_gained(window_);
      }
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        presented_ = false;
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEMOTION:
      if (pointer_handler_ && picture_) {
        if (const auto e = pointer_event(event, picture_->placement())) pointer_handler_(*e);
      }
      return;
    case SDL_KEYUP:
      held_.reset(static_cast<size_t>(event.key.keysym.scancode) % held_.size());
      held_keys_.key_released(window_);
      break;
    case SDL_TEXTINPUT:
      if (drop_held_text_) {
        drop_held_text_ = false;
        return;
      }
      break;
    case SDL_KEYDOWN: {
      // A key held from before the focus shows itself with a key-down (and the text it types)
      // when it repeats, or when SDL learns of it: neither it nor its repeats are a key the
      // user pressed for this program, until it has been let go.
      const size_t key = static_cast<size_t>(event.key.keysym.scancode) % held_.size();
      if (!event.key.repeat && !held_.test(key) && held_keys_.only_held_keys_down(window_))
        held_.set(key);
      drop_held_text_ = held_.test(key);
      if (drop_held_text_) return;
    }
      if (event.key.keysym.scancode == SDL_SCANCODE_F12) {
        if (!event.key.repeat) save_screenshot(video_);
        return;
      }
      if (is_fullscreen_key(event.key.keysym)) {
        if (!event.key.repeat) set_fullscreen(!fullscreen_);
        return;
      }
      break;
    default:
      if (wake_event_ != 0 && event.type == wake_event_) {
        wake_pending_ = false;
        return;
      }
      break;
  }
  const std::string bytes = key_map_.translate(event);
  if (keys_.size() + bytes.size() <= key_queue_limit)
    keys_.insert(keys_.end(), bytes.begin(), bytes.end());
}

// Desktop full screen: the window covers the screen at the screen's own resolution, and the
// picture (window_picture.h) is drawn at the largest whole multiple that fits, centred on
// black. A window manager is asked through SDL, and gives the
// window its former size back afterwards; without one the window is moved over the screen and
// back here.
void Window::set_fullscreen(bool on) {
  if (window_manager_) {
    if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
      pc::say_on_stderr(std::string("cannot switch full screen: ") + SDL_GetError());
      return;
    }
  } else if (on) {
    SDL_Rect screen;
    if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(window_), 0), &screen) != 0) {
      pc::say_on_stderr(std::string("cannot switch full screen: ") + SDL_GetError());
      return;
    }
    SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
    SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
    SDL_SetWindowPosition(window_, screen.x, screen.y);
    SDL_SetWindowSize(window_, screen.w, screen.h);
  } else if (windowed_.w > 0) {
    SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
    SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
  }
  fullscreen_ = on;
  presented_ = false;
  x_quiet_ = false;
}

void Window::present_if_due() {
  const uint64_t generation = video_.generation();
  if (presented_ && generation == presented_generation_) return;
  const Clock::time_point now = Clock::now();
  if (presented_ && now - last_present_ < refresh_period_) return;

  // SDL may ask the server for a new surface, and waits for its answer when it presents:
  // events may have come with either.
  x_quiet_ = false;
  SDL_Surface* surface = take_surface();
  if (!surface) return;
  // The memory is only changed by the program, on this thread, between its polls: the frame
  // holds whole reports.
  const std::span<const SDL_Rect> changed = picture_->draw(
      video_.memory(), video_.row_generations(), generation, video_.block_generations());
  if (!changed.empty()) {
    if (canvas_) {
      for (SDL_Rect r : changed) {
        SDL_Rect to = r;
        SDL_BlitSurface(canvas_, &r, surface, &to);
      }
    }
    SDL_UpdateWindowSurfaceRects(window_, changed.data(), static_cast<int>(changed.size()));
  }
  presented_ = true;
  presented_generation_ = generation;
  last_present_ = now;
}

// The surface to draw on: the window's, which SDL makes anew after a resize, or the canvas
// (made anew at the window's new size). A new one, or a window that has lost what it showed,
// is drawn whole. Null when there is no surface (the frame waits for the next try).
SDL_Surface* Window::take_surface() {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return nullptr;
  const bool renewed =
      surface != surface_ || surface->w != surface_width_ || surface->h != surface_height_;
  if (renewed && canvas_ && (canvas_->w != surface->w || canvas_->h != surface->h)) {
    SDL_Surface* canvas =
        SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_RGB888);
    if (!canvas) return nullptr;
    SDL_FreeSurface(canvas_);
    canvas_ = canvas;
  }
  if (renewed || !presented_) picture_->set_surface(canvas_ ? canvas_ : surface);
  surface_ = surface;
  surface_width_ = surface->w;
  surface_height_ = surface->h;
  return surface;
}

}  // namespace host
