// CPU share of touchtest under touch reports at the line's full speed, beside an SDL floor.
//
// touchtest runs as its own process on a private X server at its default scale, COM1 a
// pseudo-terminal whose far end (in this process) is the controller model. Once the handshake
// is over, the far end writes sample reports back to back at 9600 8N1's pace (960 bytes a
// second, a 5-byte report every 5.2 ms), each at a new point along a path, with a release
// report every hundred; the CPU time touchtest's threads use over 20 s is printed as a share
// of one core, with the X server's.
//
// The floor is this program again (--floor), a minimal SDL program on the same server: a
// 640 x 480 picture shown at twice its size that reads the same stream from a pipe and, for
// each byte, changes one pixel and presents what changed at most once per display refresh,
// once through the window surface (SDL_UpdateWindowSurfaceRects over the changed pixels) and
// once through a streaming texture and the 2D renderer (the whole window every frame).
//
// With an argument (touchtest, surface or renderer) it measures that one alone, so that runs of
// the program and of its floor can be interleaved on a busy machine; their ratio is then taken
// run by run.

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/touch_controller.h"
#include "tests/support/far_end.h"
#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/x_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto measured_for = 20s;
// Five bytes of ten bits at 9600 baud.
constexpr auto report_period = std::chrono::microseconds(5 * 10 * 1000000 / 9600);
constexpr int picture_width = 640;
constexpr int picture_height = 480;
constexpr int floor_scale = 2;

// The stream: sample reports along a path over most of the panel, a release every hundred.
class Stream {
 public:
  std::vector<uint8_t> next() {
    ++count_;
    const uint16_t x = static_cast<uint16_t>(100 + (count_ * 7) % 800);
    const uint16_t y = static_cast<uint16_t>(100 + (count_ * 3) % 800);
    return devices::TouchController::absolute_report(
        count_ % 100 == 0 ? devices::TouchController::release_status : 0xC2, x, y);
  }

 private:
  int count_ = 0;
};

// Writes the stream to fd at the line's pace (absolute deadlines) until stop.
void feed(int fd, const std::atomic<bool>& stop) {
  Stream stream;
  Clock::time_point due = Clock::now();
  while (!stop) {
    const std::vector<uint8_t> report = stream.next();
    if (write(fd, report.data(), report.size()) != static_cast<ssize_t>(report.size())) return;
    due += report_period;
    std::this_thread::sleep_until(due);
  }
}

// The X server this process started, for its CPU time: the child called Xvfb.
pid_t xvfb_pid() {
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  pid_t found = -1;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(entry->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid);
    if (ppid == getpid() && stat.substr(open + 1, close - open - 1) == "Xvfb") found = pid;
  }
  closedir(proc);
  return found;
}

struct Share {
  double program = 0;  // % of one core
  double server = 0;
};

// CPU shares of pid and of the X server over the measuring time.
Share measure(pid_t pid, pid_t server) {
  const auto start = Clock::now();
  const double cpu = host_harness::cpu_seconds_of(pid);
  const double server_cpu = server > 0 ? host_harness::cpu_seconds_of(server) : 0;
  std::this_thread::sleep_for(measured_for);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  Share share;
  share.program = 100 * (host_harness::cpu_seconds_of(pid) - cpu) / wall;
  if (server > 0) share.server = 100 * (host_harness::cpu_seconds_of(server) - server_cpu) / wall;
  return share;
}

// --- the floor ---

// One pixel per byte read from fd, presented at most once per display refresh, until the
// pipe closes.
int run_floor(bool surface_mode, int fd) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        picture_width * floor_scale, picture_height * floor_scale,
                                        SDL_WINDOW_RESIZABLE);
  if (!window) return 1;
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  std::vector<uint32_t> pixels(picture_width * picture_height, 0xFF000000);
  if (surface_mode) {
    surface = SDL_GetWindowSurface(window);
    if (!surface || surface->format->BytesPerPixel != 4) return 1;
    SDL_FillRect(surface, nullptr, 0);
    SDL_UpdateWindowSurface(window);
  } else {
    renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer)
      texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  picture_width, picture_height);
    if (!texture) return 1;
    SDL_RenderSetLogicalSize(renderer, picture_width, picture_height);
    SDL_RenderSetIntegerScale(renderer, SDL_TRUE);
  }

  std::vector<SDL_Rect> changed;
  int next_pixel = 0;
  Clock::time_point last_present{};
  for (;;) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    pollfd ready{fd, POLLIN, 0};
    const auto until_due = last_present + 16667us - Clock::now();
    const int timeout_ms =
        changed.empty() ? 50
                        : static_cast<int>(std::max<int64_t>(
                              0, std::chrono::ceil<std::chrono::milliseconds>(until_due).count()));
    if (poll(&ready, 1, timeout_ms) > 0) {
      uint8_t bytes[64];
      const ssize_t n = read(fd, bytes, sizeof bytes);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        const int x = next_pixel % picture_width;
        const int y = next_pixel / picture_width % picture_height;
        ++next_pixel;
        pixels[y * picture_width + x] ^= 0x00FFFFFF;
        changed.push_back({x, y, 1, 1});
      }
    }
    if (changed.empty() || Clock::now() - last_present < 16667us) continue;
    if (surface_mode) {
      for (SDL_Rect& r : changed) {
        const uint32_t colour = pixels[r.y * picture_width + r.x];
        r = {r.x * floor_scale, r.y * floor_scale, floor_scale, floor_scale};
        SDL_FillRect(surface, &r, colour);
      }
      SDL_UpdateWindowSurfaceRects(window, changed.data(), static_cast<int>(changed.size()));
    } else {
      for (const SDL_Rect& r : changed)
        SDL_UpdateTexture(texture, &r, &pixels[r.y * picture_width + r.x], 4);
      SDL_RenderClear(renderer);
      SDL_RenderCopy(renderer, texture, nullptr, nullptr);
      SDL_RenderPresent(renderer);
    }
    changed.clear();
    last_present = Clock::now();
  }
  if (texture) SDL_DestroyTexture(texture);
  if (renderer) SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}

// Runs the floor in a child on the server, fed the stream for the measuring time.
bool measure_floor(const std::string& self, const std::string& display, const char* mode,
                   pid_t server, Share& share) {
  int fds[2];
  // Only the read end goes to the child, so that closing the write end ends it.
  if (pipe2(fds, O_CLOEXEC) != 0 || fcntl(fds[0], F_SETFD, 0) != 0) return false;
  const pid_t pid = host_harness::spawn({self, "--floor", mode, std::to_string(fds[0])},
                                        {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11"});
  close(fds[0]);
  if (pid <= 0) {
    close(fds[1]);
    return false;
  }
  std::atomic<bool> stop{false};
  std::this_thread::sleep_for(1s);  // the window is up
  std::thread feeder(feed, fds[1], std::cref(stop));
  std::this_thread::sleep_for(1s);
  share = measure(pid, server);
  stop = true;
  feeder.join();
  close(fds[1]);
  return host_harness::wait_for_exit(pid, 10s) == 0;
}

// Measures touchtest under the stream on the server; false (and said) when it did not run.
bool measure_touchtest(const host_harness::XServer& server, pid_t server_pid, Share& share) {
  host_harness::FarEnd far;
  if (far.slave().empty()) return false;
  host_harness::Program touchtest(TOUCHTEST, server.display(),
                                  {"PC_COM1=" + far.slave(), "PC_COM2="});
  if (!touchtest.find_window() ||
      touchtest.wait_for_text(2, 2, "COM 1  Controller OK") != "COM 1  Controller OK") {
    std::printf("stream_cpu: touchtest did not connect to the controller\n");
    return false;
  }
  std::this_thread::sleep_for(1s);  // past the hand-over
  std::atomic<bool> stop{false};
  std::thread feeder(feed, far.master(), std::cref(stop));
  std::this_thread::sleep_for(1s);
  share = measure(touchtest.pid(), server_pid);
  // The reports were drawn: the coordinate field shows the last one.
  const bool shown = touchtest.wait_for_text(2, 67, "X=") == "X=";
  stop = true;
  feeder.join();
  if (!shown) {
    std::printf("stream_cpu: touchtest showed no report\n");
    return false;
  }
  touchtest.key("Escape");
  if (touchtest.wait_exit() != 0) {
    std::printf("stream_cpu: touchtest did not end normally\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--floor") == 0)
    return run_floor(std::strcmp(argv[2], "surface") == 0, std::atoi(argv[3]));
  const std::string only = argc == 2 ? argv[1] : "";
  if (!only.empty() && only != "touchtest" && only != "surface" && only != "renderer") {
    std::printf("usage: bench_stream_cpu [touchtest|surface|renderer]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  if (host_harness::find_program("xdotool").empty()) {
    std::printf("stream_cpu: skipped, xdotool is not installed\n");
    return 0;
  }
  host_harness::XServer server;
  if (server.display().empty()) {
    std::printf("stream_cpu: skipped, Xvfb is not installed or did not start\n");
    return 0;
  }
  const pid_t server_pid = xvfb_pid();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");

  Share touchtest_share;
  Share surface_share;
  Share renderer_share;
  if ((only.empty() || only == "touchtest") &&
      !measure_touchtest(server, server_pid, touchtest_share))
    return 1;
  if (((only.empty() || only == "surface") &&
       !measure_floor(self, server.display(), "surface", server_pid, surface_share)) ||
      ((only.empty() || only == "renderer") &&
       !measure_floor(self, server.display(), "renderer", server_pid, renderer_share))) {
    std::printf("stream_cpu: the SDL floor did not run\n");
    return 1;
  }
  const Share* alone = only == "touchtest"  ? &touchtest_share
                       : only == "surface"  ? &surface_share
                       : only == "renderer" ? &renderer_share
                                            : nullptr;
  if (alone) {
    std::printf(
        "stream_cpu: %s, reports at 960 bytes/s for %lld s: %.2f%% of one core, X server "
        "%.2f%%, together %.2f%%\n",
        only.c_str(), static_cast<long long>(measured_for.count()), alone->program, alone->server,
        alone->program + alone->server);
    return 0;
  }
  std::printf(
      "stream_cpu: reports at 960 bytes/s for %lld s, %% of one core (X server's in brackets): "
      "touchtest %.2f%% (%.2f%%); floor, one changed pixel a byte at 2x: window surface %.2f%% "
      "(%.2f%%), streaming texture and renderer %.1f%% (%.1f%%)\n",
      static_cast<long long>(measured_for.count()), touchtest_share.program, touchtest_share.server,
      surface_share.program, surface_share.server, renderer_share.program, renderer_share.server);
  std::printf("stream_cpu: touchtest and the X server %.2fx the window-surface floor's\n",
              (touchtest_share.program + touchtest_share.server) /
                  (surface_share.program + surface_share.server));
  return 0;
}
