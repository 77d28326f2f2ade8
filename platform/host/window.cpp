#include "platform/host/window.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/host/screenshot.h"
#include "platform/host/window_manager.h"
#include "platform/host/x_watch.h"
#include "platform/stderr_line.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// Key bytes the program has not read yet are kept up to this many; more is typing into a
// program that is not listening.
constexpr size_t key_queue_limit = 256;

bool set_in_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Why no video driver that shows a window started: the display variables, or what SDL said.
std::string no_display_reason(const std::string& sdl_error) {
  std::string displays;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!set_in_environment(name)) continue;
    displays += (displays.empty() ? "" : " ") + std::string(name) + "=" + std::getenv(name);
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
      fullscreen_(options.fullscreen) {}

Window::~Window() {
  close_window();
  if (sdl_started_ && !x_connection_lost()) SDL_Quit();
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
  // Each poll asks the X server; a program polling in a tight loop need not ask more often.
  if (now - last_poll_ >= 1ms) {
    last_poll_ = now;
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle(event);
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
  if (timeout > 0ms && SDL_WaitEventTimeout(&event, static_cast<int>(timeout.count())))
    handle(event);
  last_poll_ = {};
  pump();
}

void Window::wake() {
  std::lock_guard lock(wake_mutex_);
  if (wake_event_ == 0 || wake_pending_.exchange(true)) return;
  SDL_Event event{};
  event.type = wake_event_;
  SDL_PushEvent(&event);
}

void Window::follow_mode() {
  if (!video_.graphics()) {
    open_failed_ = false;
    if (window_) close_window();
    return;
  }
  if (window_ && (texture_width_ != video_.width() || texture_height_ != video_.height()))
    close_window();
  if (!window_ && !open_failed_) open_window();
}

std::string Window::start_video() {
  if (video_running_) return {};
  // SIGINT and SIGTERM belong to the host PC, which turns them into a quit request.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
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
      drivers += (drivers.empty() ? "" : ",") + std::string(driver);
    }
    if (drivers.empty()) return no_display_reason("");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  const bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  const std::string error = ok ? std::string() : SDL_GetError();
  if (!named) SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  if (!ok) return no_display_reason(error);
  sdl_started_ = true;
  video_running_ = true;
  return {};
}

void Window::set_title(const std::string& title) {
  title_ = title;
  if (window_) SDL_SetWindowTitle(window_, title_.c_str());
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
  if (scale <= 0) {
    scale = SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w >= 2 * width &&
                    usable.h >= 2 * height
                ? 2
                : 1;
  }
  window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             width * scale, height * scale,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_)
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 width, height);
  if (!texture_) {
    pc::say_on_stderr(std::string("cannot open a window: ") + SDL_GetError());
    close_window();
    open_failed_ = true;
    return;
  }
  window_manager_ = window_manager_present(window_);
  if (fullscreen_) set_fullscreen(true);
  SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
  SDL_RenderSetLogicalSize(renderer_, width, height);
  SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
  texture_width_ = width;
  texture_height_ = height;

  const std::span<const uint32_t> palette = pc::adapter_palette(video_.adapter());
  for (size_t i = 0; i < colours_.size(); ++i)
    colours_[i] = 0xFF000000 | palette[std::min(i, palette.size() - 1)];

  SDL_DisplayMode display;
  refresh_period_ = std::chrono::microseconds(16667);
  if (SDL_GetCurrentDisplayMode(std::max(SDL_GetWindowDisplayIndex(window_), 0), &display) == 0 &&
      display.refresh_rate > 0)
    refresh_period_ = std::chrono::microseconds(1000000 / display.refresh_rate);
  presented_ = false;
  SDL_StartTextInput();

  watch_x_connection(window_);

  std::lock_guard lock(wake_mutex_);
  wake_event_ = SDL_RegisterEvents(1);
  if (wake_event_ == static_cast<uint32_t>(-1)) wake_event_ = 0;
  wake_pending_ = false;
}

void Window::close_window() {
  {
    std::lock_guard lock(wake_mutex_);
    wake_event_ = 0;
  }
  if (x_connection_lost()) {
    // SDL's teardown would wait on the X connection for events that can no longer come (the
    // window's unmapping). The program is ending: what SDL holds goes with the process.
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    texture_width_ = texture_height_ = 0;
    return;
  }
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  texture_width_ = texture_height_ = 0;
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
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        presented_ = false;
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEMOTION:
      if (pointer_handler_) {
        if (const auto e = pointer_event(event, texture_width_, texture_height_))
          pointer_handler_(*e);
      }
      return;
    case SDL_KEYDOWN:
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
// renderer's logical size with integer scaling centres the largest whole multiple of the
// picture on the black it clears to. A window manager is asked through SDL, and gives the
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
}

void Window::present_if_due() {
  const uint64_t generation = video_.generation();
  if (presented_ && generation == presented_generation_) return;
  const Clock::time_point now = Clock::now();
  if (presented_ && now - last_present_ < refresh_period_) return;

  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
  const std::span<const uint8_t> memory = video_.memory();
  for (int y = 0; y < texture_height_; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + y * pitch);
    const uint8_t* source = memory.data() + static_cast<size_t>(y) * texture_width_;
    for (int x = 0; x < texture_width_; ++x) row[x] = colours_[source[x] & 15];
  }
  SDL_UnlockTexture(texture_);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
  presented_ = true;
  presented_generation_ = generation;
  last_present_ = now;
}

}  // namespace host
