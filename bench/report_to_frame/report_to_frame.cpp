// How long a touch report takes from its last byte at the far end to the window frame that
// shows it. touchtest runs in this process on a WindowPc, its window on a private X server, COM1
// a pseudo-terminal whose far end is the controller model. Once the handshake is over, the far
// end writes single touch reports at new points; a frame shows a report when its coordinate
// field holds the report's raw values. Each presented frame is stamped by a wrapper around
// SDL_UpdateWindowSurfaceRects, defined here, which the window's call resolves to; it reads the
// adapter memory on the window's own thread, after the stamp. Prints the median and the 99th
// percentile, and how many frames came in between showing a report only in part.
//
// The floor, in the same run after touchtest: a minimal SDL program on the same server, a
// window of the same size, one thread that waits on a pseudo-terminal (read raw, straight from
// its slave) and takes SDL's events, draws a mark for each whole report it reads and presents
// what changed through the window surface at most once per display refresh, stamped by the
// same wrapper. The same reports go to it the same way.
//
// With an argument (touchtest or floor) it measures that one alone, so that runs of the
// program and of its floor can be interleaved on a busy machine.

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/window/window_screen.h"
#include "sim/virtual_pc.h"
#include "tests/support/far_end.h"
#include "tests/support/x_server.h"
#include "touchtest/touchtest.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The report on its way: written by the far end's thread, taken by the frame that shows it.
struct Pending {
  std::mutex mutex;
  std::condition_variable shown;
  bool waiting = false;
  std::string coordinates;  // what the coordinate field will read: "X= 100 Y= 200"
  Clock::time_point written;
  double latency_us = 0;
  double present_us = 0;   // of that, SDL_UpdateWindowSurfaceRects itself
  int partial_frames = 0;  // frames after the write that did not show it yet
};

Pending pending;
const pc::VideoAdapter* adapter = nullptr;
// The floor: the number of reports it has drawn (-1 while touchtest is measured).
std::atomic<int> floor_drawn{-1};
int floor_expected = 0;  // under pending.mutex: the count that shows the pending report

void frame_presented(Clock::time_point begun, Clock::time_point when) {
  std::lock_guard lock(pending.mutex);
  if (!pending.waiting) return;
  if (floor_drawn >= 0) {
    if (floor_drawn < floor_expected) {
      ++pending.partial_frames;
      return;
    }
  } else {
    if (adapter == nullptr) return;
    const std::span<const uint8_t> memory = adapter->memory();
    const auto shot =
        sim::ScreenShot::of_pixels(*adapter, std::vector<uint8_t>(memory.begin(), memory.end()));
    if (shot.text(2, 67, 13) != pending.coordinates) {
      ++pending.partial_frames;
      return;
    }
  }
  pending.latency_us = std::chrono::duration<double, std::micro>(when - pending.written).count();
  pending.present_us = std::chrono::duration<double, std::micro>(when - begun).count();
  pending.waiting = false;
  pending.shown.notify_all();
}

}  // namespace

// The window presents each frame through this; the stamp is taken once SDL has presented it
// (on X11 it returns once the server has the changed rectangles).
extern "C" int SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int count) {
  using Present = int (*)(SDL_Window*, const SDL_Rect*, int);
  static const auto real =
      reinterpret_cast<Present>(dlsym(RTLD_NEXT, "SDL_UpdateWindowSurfaceRects"));
  const Clock::time_point begun = Clock::now();
  const int result = real(window, rects, count);
  frame_presented(begun, Clock::now());
  return result;
}

struct Results {
  std::vector<double> latency_us;
  std::vector<double> present_us;
  int missed = 0;
  int partial_frames = 0;
};

constexpr int reports = 300;

// Writes the reports to master one at a time, each once the one before was shown (or a second
// has passed), 40 ms apart. The first one of touchtest's is a touch's first sample, which is
// not drawn.
void send_reports(int master, bool floor, Results& results) {
  for (int i = floor ? 1 : 0; i <= reports; ++i) {
    const uint16_t x = static_cast<uint16_t>(100 + (i * 37) % 800);
    const uint16_t y = static_cast<uint16_t>(100 + (i * 53) % 800);
    const std::vector<uint8_t> bytes = devices::TouchController::absolute_report(0xC2, x, y);
    char coordinates[32];
    std::snprintf(coordinates, sizeof coordinates, "X=%4d Y=%4d", x, y);
    std::unique_lock lock(pending.mutex);
    pending.waiting = i > 0;
    pending.coordinates = coordinates;
    floor_expected = i;
    pending.partial_frames = 0;
    pending.written = Clock::now();
    if (write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) break;
    if (i == 0) {
      lock.unlock();
      std::this_thread::sleep_for(100ms);
      continue;
    }
    if (pending.shown.wait_for(lock, 1s, [] { return !pending.waiting; })) {
      results.latency_us.push_back(pending.latency_us);
      results.present_us.push_back(pending.present_us);
      results.partial_frames += pending.partial_frames;
    } else {
      pending.waiting = false;
      ++results.missed;
    }
    lock.unlock();
    // Apart, so that each report meets an idle program.
    std::this_thread::sleep_for(40ms);
  }
}

// The minimal program: reads the slave until stop, a mark per whole report, presented at most
// once per refresh through the window surface. False when it could not start.
bool run_floor(const std::string& slave, const std::atomic<bool>& stop) {
  const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios tio{};
  if (fd < 0 || tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  // The window surface as shared memory that the server copies from, as touchtest's window
  // has it (SDL_Quit at touchtest's end cleared the hints).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_Window* window =
      SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 960, 0);
  SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
  if (!surface) return false;
  SDL_FillRect(surface, nullptr, 0);
  SDL_UpdateWindowSurface(window);
  std::vector<SDL_Rect> changed;
  Clock::time_point last_present{};
  int drawn = 0;
  int in_report = 0;  // bytes of the report under way
  while (!stop) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    const auto until_due = last_present + 16667us - Clock::now();
    const int timeout_ms =
        changed.empty() ? 50
                        : static_cast<int>(std::max<int64_t>(
                              0, std::chrono::ceil<std::chrono::milliseconds>(until_due).count()));
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) > 0) {
      uint8_t bytes[64];
      const ssize_t n = read(fd, bytes, sizeof bytes);
      for (ssize_t i = 0; i < n; ++i) {
        in_report = bytes[i] >= 0xC0 ? 1 : in_report + 1;
        if (in_report != 5) continue;
        // Thirteen characters' worth at twice the size, where the coordinates would be.
        SDL_Rect r{2 * 8 * (67 + drawn % 2), 2 * 16 * 1, 2 * 8 * 13, 2 * 16};
        SDL_FillRect(surface, &r, drawn % 2 ? 0xFFFFFFFF : 0xFF808080);
        changed.push_back(r);
        ++drawn;
      }
    }
    if (changed.empty() || Clock::now() - last_present < 16667us) continue;
    floor_drawn = drawn;
    SDL_UpdateWindowSurfaceRects(window, changed.data(), static_cast<int>(changed.size()));
    changed.clear();
    last_present = Clock::now();
  }
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  close(fd);
  return true;
}

void print(const char* what, Results& r) {
  std::sort(r.latency_us.begin(), r.latency_us.end());
  std::sort(r.present_us.begin(), r.present_us.end());
  const size_t n = r.latency_us.size();
  std::printf(
      "report_to_frame: %s: last byte at the far end to the frame showing it, %zu reports: "
      "median %.2f ms, p99 %.2f ms, max %.2f ms (SDL_UpdateWindowSurfaceRects itself: median "
      "%.2f ms); %d not shown within 1 s, %d frames showed one in part\n",
      what, n, r.latency_us[n / 2] / 1000, r.latency_us[n * 99 / 100] / 1000,
      r.latency_us.back() / 1000, r.present_us[n / 2] / 1000, r.missed, r.partial_frames);
}

int main(int argc, char** argv) {
  const std::string only = argc == 2 ? argv[1] : "";
  if (!only.empty() && only != "touchtest" && only != "floor") {
    std::printf("usage: bench_report_to_frame [touchtest|floor]\n");
    return 2;
  }
  host_harness::XServer server;
  if (server.display().empty()) {
    std::printf("report_to_frame: skipped, Xvfb is not installed or did not start\n");
    return 0;
  }
  host_harness::FarEnd far;
  if (far.slave().empty()) return 1;
  char dir[] = "/tmp/report_to_frame_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::ofstream(std::string(dir) + "/ts.def") << "  12  12\n";
  std::filesystem::current_path(dir);
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("PC_COM1", far.slave().c_str(), 1);
  setenv("PC_COM2", "", 1);
  setenv("PC_VIDEO", "", 1);
  setenv("PC_CAPTURE", "", 1);

  Results touchtest_results;
  int status = 0;
  if (only != "floor") {
    host::WindowPc machine;
    adapter = &machine.pc().video;
    std::thread far_end([&] {
      // The handshake's last commands, then its last modem-line pulse and the hand-over.
      while (far.commands() != "IQRQVCSA") std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(1s);
      send_reports(far.master(), false, touchtest_results);
      kill(getpid(), SIGTERM);
    });
    status = touchtest::run_touchtest(machine.pc());
    far_end.join();
    adapter = nullptr;
  }
  std::filesystem::remove_all(dir);
  if (only == "touchtest") {
    if (touchtest_results.latency_us.empty()) return 1;
    print("touchtest", touchtest_results);
    return 0;
  }
  if (only.empty() && touchtest_results.latency_us.empty()) {
    std::printf("report_to_frame: no report was shown (status %d)\n", status);
    return 1;
  }

  // The floor on a pseudo-terminal of its own, with nothing on its far end but the writes.
  Results floor_results;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const char* slave =
      master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  if (slave == nullptr) return 1;
  const std::string slave_path = slave;
  floor_drawn = 0;
  std::atomic<bool> stop{false};
  std::thread floor_feed([&] {
    std::this_thread::sleep_for(1s);  // the window is up
    send_reports(master, true, floor_results);
    stop = true;
  });
  const bool floor_ran = run_floor(slave_path, stop);
  stop = true;
  floor_feed.join();
  close(master);
  if (!floor_ran || floor_results.latency_us.empty()) {
    std::printf("report_to_frame: the SDL floor did not run\n");
    return 1;
  }
  if (only.empty()) print("touchtest", touchtest_results);
  print("floor", floor_results);
  if (only == "floor") return 0;
  const size_t n = touchtest_results.latency_us.size();
  const size_t m = floor_results.latency_us.size();
  std::printf("report_to_frame: p99 %.2fx the floor's\n",
              touchtest_results.latency_us[n * 99 / 100] / floor_results.latency_us[m * 99 / 100]);
  return 0;
}
