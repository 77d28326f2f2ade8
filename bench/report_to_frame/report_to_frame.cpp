// How long a touch report takes from its last byte at the far end to the window frame that
// shows it. touchtest runs in this process on a WindowPc, its window on a private X server, COM1
// a pseudo-terminal whose far end is the controller model. Once the handshake is over, the far
// end writes single touch reports at new points; a frame shows a report when its coordinate
// field holds the report's raw values. Each presented frame is stamped by a wrapper around
// SDL_UpdateWindowSurfaceRects, defined here, which the window's call resolves to; it reads the
// adapter memory on the window's own thread, after the stamp. Prints the median and the 99th
// percentile, and how many frames came in between showing a report only in part.

#include <SDL.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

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

#include "platform/host/window/window_screen.h"
#include "platform/sim/virtual_pc.h"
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

void frame_presented(Clock::time_point begun, Clock::time_point when) {
  std::lock_guard lock(pending.mutex);
  if (!pending.waiting || adapter == nullptr) return;
  const std::span<const uint8_t> memory = adapter->memory();
  const auto shot =
      sim::ScreenShot::of_pixels(*adapter, std::vector<uint8_t>(memory.begin(), memory.end()));
  if (shot.text(2, 67, 13) != pending.coordinates) {
    ++pending.partial_frames;
    return;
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

int main() {
  constexpr int reports = 300;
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

  host::WindowPc machine;
  adapter = &machine.pc().video;
  std::vector<double> latency_us;
  std::vector<double> present_us;
  int missed = 0;
  int partial_frames = 0;
  std::thread far_end([&] {
    // The handshake's last commands, then its last modem-line pulse and the hand-over.
    while (far.commands() != "IQRQVCSA") std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(1s);
    // The first sample report of a touch is not drawn; the ones after it are.
    for (int i = 0; i <= reports; ++i) {
      const uint16_t x = static_cast<uint16_t>(100 + (i * 37) % 800);
      const uint16_t y = static_cast<uint16_t>(100 + (i * 53) % 800);
      const std::vector<uint8_t> bytes = devices::TouchController::absolute_report(0xC2, x, y);
      char coordinates[32];
      std::snprintf(coordinates, sizeof coordinates, "X=%4d Y=%4d", x, y);
      std::unique_lock lock(pending.mutex);
      pending.waiting = i > 0;
      pending.coordinates = coordinates;
      pending.partial_frames = 0;
      pending.written = Clock::now();
      if (write(far.master(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        break;
      if (i == 0) {
        lock.unlock();
        std::this_thread::sleep_for(100ms);
        continue;
      }
      if (pending.shown.wait_for(lock, 1s, [] { return !pending.waiting; })) {
        latency_us.push_back(pending.latency_us);
        present_us.push_back(pending.present_us);
        partial_frames += pending.partial_frames;
      } else {
        pending.waiting = false;
        ++missed;
      }
      lock.unlock();
      // Apart, so that each report meets an idle program.
      std::this_thread::sleep_for(40ms);
    }
    kill(getpid(), SIGTERM);
  });
  const int status = touchtest::run_touchtest(machine.pc());
  far_end.join();
  adapter = nullptr;
  std::filesystem::remove_all(dir);

  if (latency_us.empty()) {
    std::printf("report_to_frame: no report was shown (status %d)\n", status);
    return 1;
  }
  std::sort(latency_us.begin(), latency_us.end());
  std::sort(present_us.begin(), present_us.end());
  const size_t n = latency_us.size();
  std::printf(
      "report_to_frame: last byte at the far end to the frame showing it, %zu reports: median "
      "%.2f ms, p99 %.2f ms, max %.2f ms (SDL_UpdateWindowSurfaceRects itself: median %.2f ms); "
      "%d not shown within 1 s, %d frames showed one in part\n",
      n, latency_us[n / 2] / 1000, latency_us[n * 99 / 100] / 1000, latency_us.back() / 1000,
      present_us[n / 2] / 1000, missed, partial_frames);
  return 0;
}
