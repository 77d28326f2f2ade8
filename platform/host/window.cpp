#include "platform/host/window.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <filesystem>

// Last: Xlib's macros (None, Status, Bool, ...) would clash with names in the headers above.
#include <SDL_syswm.h>

namespace host {
namespace {

using namespace std::chrono_literals;

// The Hercules monitor's foreground: a pale amber.
constexpr uint32_t hercules_foreground = 0xFFCC66;
constexpr std::array<uint32_t, 2> hercules_palette = {0x000000, hercules_foreground};

// Key bytes the program has not read yet are kept up to this many; more is typing into a
// program that is not listening.
constexpr size_t key_queue_limit = 256;

struct PngError {
  char message[200] = "";
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(error->message, sizeof error->message, "%s", message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// The window's X connection, watched so that losing the window ends the program through its
// normal way out: by default Xlib ends the process on the spot, from inside whichever call
// met the error, with the port and the terminal left as the program had set them. Xlib's
// handlers are the process's; ours are put in place at every opening of the window, since SDL
// puts back the handler it found when its video ends, and are not taken away at the closing,
// since errors about the window can still come from requests that were under way. There is
// one window.
struct XWatch {
  unsigned long window = 0;
  XErrorHandler previous_error = nullptr;
  std::atomic<bool> lost{false};
};
XWatch x_watch;

// Errors about the window (another program destroyed it), and from then on all errors,
// which follow from it, mark it lost; others go to the handler before ours.
int on_x_error(Display* display, XErrorEvent* error) {
  if (x_watch.lost || (error->resourceid == x_watch.window &&
                       (error->error_code == BadWindow || error->error_code == BadDrawable))) {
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

void watch_x(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  x_watch.window = info.info.x11.window;
  x_watch.lost = false;
  if (const XErrorHandler before = XSetErrorHandler(on_x_error); before != on_x_error)
    x_watch.previous_error = before;
  XSetIOErrorHandler(on_x_io_error);
  XSetIOErrorExitHandler(info.info.x11.display, on_x_exit, nullptr);
}

}  // namespace

std::span<const uint32_t> adapter_palette(pc::Adapter adapter) {
  if (adapter == pc::Adapter::hercules) return hercules_palette;
  return pc::palette_rgb;
}

std::string write_indexed_png(std::FILE* file, int width, int height,
                              std::span<const uint8_t> pixels, std::span<const uint32_t> palette) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height ||
      palette.empty() || palette.size() > 16)
    return "no image to save";
  const int count = static_cast<int>(palette.size());
  const int bit_depth = count <= 2 ? 1 : count <= 4 ? 2 : 4;
  png_color colours[16];
  for (int i = 0; i < count; ++i) {
    colours[i].red = static_cast<png_byte>(palette[i] >> 16);
    colours[i].green = static_cast<png_byte>(palette[i] >> 8);
    colours[i].blue = static_cast<png_byte>(palette[i]);
  }

  PngError error;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
  if (!png) return "out of memory";
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return "out of memory";
  }
  // libpng reports errors by longjmp: nothing between here and the end owns a resource.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return error.message;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               bit_depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours, count);
  png_write_info(png, info);
  png_set_packing(png);  // one index per byte in, bit_depth bits per pixel in the file
  for (int y = 0; y < height; ++y)
    png_write_row(png, pixels.data() + static_cast<size_t>(y) * width);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return {};
}

Window::Window(pc::VideoAdapter& video) : video_(video) {}

Window::~Window() {
  close_window();
  if (sdl_started_ && !x_watch.lost) SDL_Quit();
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
  if (x_watch.lost) {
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
  std::fprintf(stderr, "%s: the window is gone; ending\n", program_invocation_short_name);
}

void Window::wait(uint32_t timeout_ms) {
  if (std::this_thread::get_id() != owner_) return;
  follow_mode();
  if (!window_) return;
  if (x_watch.lost) {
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

void Window::open_window() {
  const int width = video_.width();
  const int height = video_.height();
  // SIGINT and SIGTERM belong to the host PC, which turns them into a quit request.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "%s: cannot open a window: %s\n", program_invocation_short_name,
                 SDL_GetError());
    open_failed_ = true;
    return;
  }
  sdl_started_ = true;
  video_running_ = true;

  int scale = 1;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w >= 2 * width &&
      usable.h >= 2 * height)
    scale = 2;
  window_ = SDL_CreateWindow(program_invocation_short_name, SDL_WINDOWPOS_CENTERED,
                             SDL_WINDOWPOS_CENTERED, width * scale, height * scale,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_)
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 width, height);
  if (!texture_) {
    std::fprintf(stderr, "%s: cannot open a window: %s\n", program_invocation_short_name,
                 SDL_GetError());
    close_window();
    open_failed_ = true;
    return;
  }
  SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
  SDL_RenderSetLogicalSize(renderer_, width, height);
  SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
  texture_width_ = width;
  texture_height_ = height;

  const std::span<const uint32_t> palette = adapter_palette(video_.adapter());
  for (size_t i = 0; i < colours_.size(); ++i)
    colours_[i] = 0xFF000000 | palette[std::min(i, palette.size() - 1)];

  SDL_DisplayMode display;
  refresh_period_ = std::chrono::microseconds(16667);
  if (SDL_GetCurrentDisplayMode(std::max(SDL_GetWindowDisplayIndex(window_), 0), &display) == 0 &&
      display.refresh_rate > 0)
    refresh_period_ = std::chrono::microseconds(1000000 / display.refresh_rate);
  presented_ = false;
  SDL_StartTextInput();

  watch_x(window_);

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
  if (x_watch.lost) {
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
      pointer(event);
      return;
    case SDL_KEYDOWN:
      if (event.key.keysym.scancode == SDL_SCANCODE_F12) {
        if (!event.key.repeat) save_screenshot();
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

// SDL has already scaled the coordinates to the logical size (the adapter's pixels); outside
// the picture (the bars of a window of another shape) they are kept to its edge.
void Window::pointer(const SDL_Event& event) {
  if (!pointer_handler_ || texture_width_ <= 0 || texture_height_ <= 0) return;
  PointerEvent e;
  int x = 0;
  int y = 0;
  if (event.type == SDL_MOUSEMOTION) {
    e.kind = PointerEvent::Kind::move;
    x = event.motion.x;
    y = event.motion.y;
  } else {
    e.kind =
        event.type == SDL_MOUSEBUTTONDOWN ? PointerEvent::Kind::press : PointerEvent::Kind::release;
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
        return;
    }
  }
  e.x = std::clamp(x, 0, texture_width_ - 1);
  e.y = std::clamp(y, 0, texture_height_ - 1);
  pointer_handler_(e);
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

void Window::save_screenshot() {
  char name[32];
  int fd = -1;
  for (int n = 1; n <= 9999 && fd < 0; ++n) {
    std::snprintf(name, sizeof name, "screen-%04d.png", n);
    fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  std::error_code ec;
  const std::filesystem::path where = std::filesystem::current_path(ec) / name;
  if (fd < 0) {
    std::fprintf(stderr, "%s: screen not saved: %s: %s\n", program_invocation_short_name,
                 where.c_str(), errno == EEXIST ? "no free file name" : std::strerror(errno));
    return;
  }
  std::FILE* file = fdopen(fd, "wb");
  std::string failure = file ? write_indexed_png(file, video_.width(), video_.height(),
                                                 video_.memory(), adapter_palette(video_.adapter()))
                             : std::strerror(errno);
  if (file ? std::fclose(file) != 0 : ::close(fd) != 0) {
    if (failure.empty()) failure = std::strerror(errno);
  }
  if (!failure.empty()) {
    ::unlink(name);
    std::fprintf(stderr, "%s: screen not saved: %s: %s\n", program_invocation_short_name,
                 where.c_str(), failure.c_str());
    return;
  }
  std::fprintf(stderr, "%s: screen saved to %s\n", program_invocation_short_name, where.c_str());
}

}  // namespace host
