// A replay's memory and CPU against the capture's size and against the same bytes live.
//
// A short session is recorded first (touchtest with the built-in controller, --capture, up to
// "Controller OK"); two captures are made of it, of about 10 MB and 200 MB, by putting after
// its handshake touch reports at the line's full speed (9600 8N1: 960 bytes a second, a 5-byte
// report every 5.2 ms), as a session that streams for hours would hold. Each is replayed by
// touchtest --replay on a private X server: the time until its window shows the first report,
// the resident memory (now, and its peak) and the CPU share over 20 s once it streams, and the
// time from SIGTERM to its end. Beside them, in the same run, the same stream live: touchtest
// with COM1 a pseudo-terminal whose far end (in this process) writes the reports at the same
// pace, its CPU share and resident memory.

#include <signal.h>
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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto measured_for = 20s;
constexpr auto report_period = std::chrono::microseconds(5 * 10 * 1000000 / 9600);
constexpr int64_t byte_us = 10 * 1000000 / 9600;

// Sample reports along a path over most of the panel, a release every hundred.
std::vector<uint8_t> report(int n) {
  const uint16_t x = static_cast<uint16_t>(100 + (n * 7) % 800);
  const uint16_t y = static_cast<uint16_t>(100 + (n * 3) % 800);
  return devices::TouchController::absolute_report(
      n % 100 == 0 ? devices::TouchController::release_status : 0xC2, x, y);
}

// Writes the stream to fd at the line's pace (absolute deadlines) until stop.
void feed(int fd, const std::atomic<bool>& stop) {
  Clock::time_point due = Clock::now();
  for (int n = 1; !stop; ++n) {
    const std::vector<uint8_t> bytes = report(n);
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return;
    due += report_period;
    std::this_thread::sleep_until(due);
  }
}

// The recorded session up to the Esc that ended it, then reports until the file has `size`
// bytes.
bool make_capture(const std::string& recorded, const std::string& path, uint64_t size) {
  std::ifstream in(recorded);
  std::ofstream out(path, std::ios::trunc);
  std::string line;
  int64_t last = 0;
  while (std::getline(in, line)) {
    if (line.find(" PC key 1B") != std::string::npos) break;
    out << line << '\n';
    long long t = 0;
    if (std::sscanf(line.c_str(), "%lld", &t) == 1) last = t;
  }
  uint64_t written = static_cast<uint64_t>(out.tellp());
  int64_t t = last + 500000;
  char text[64];
  for (int n = 1; written < size; ++n) {
    for (const uint8_t byte : report(n)) {
      const int length = std::snprintf(text, sizeof text, "%10lld COM1 rx %02X\n",
                                       static_cast<long long>(t), byte);
      out.write(text, length);
      written += static_cast<uint64_t>(length);
      t += byte_us;
    }
  }
  return static_cast<bool>(out);
}

// kB of /proc/PID/status's field ("VmRSS", "VmHWM").
long status_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  }
  return -1;
}

double cpu_share(pid_t pid) {
  const auto start = Clock::now();
  const double cpu = host_harness::cpu_seconds_of(pid);
  std::this_thread::sleep_for(measured_for);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return 100 * (host_harness::cpu_seconds_of(pid) - cpu) / wall;
}

struct Figures {
  double start_s = 0;  // to the first report shown
  double cpu = 0;      // % of one core
  long rss_kb = 0;
  long peak_kb = 0;
  double end_ms = 0;  // SIGTERM to the end
};

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool replay(const std::string& display, const std::string& path, Figures& f) {
  host_harness::Options options;
  options.args = {"--replay", path};
  const auto start = Clock::now();
  host_harness::Program touchtest(TOUCHTEST, display, {"PC_COM1=", "PC_COM2="}, options);
  if (!touchtest.find_window() || touchtest.wait_for_text(2, 67, "X=") != "X=") return false;
  f.start_s = since(start);
  std::this_thread::sleep_for(2s);
  f.cpu = cpu_share(touchtest.pid());
  f.rss_kb = status_kb(touchtest.pid(), "VmRSS:");
  f.peak_kb = status_kb(touchtest.pid(), "VmHWM:");
  const auto end = Clock::now();
  const int status = touchtest.end();
  f.end_ms = 1000 * since(end);
  return status == 0;
}

bool live(const std::string& display, Figures& f) {
  host_harness::FarEnd far;
  if (far.slave().empty()) return false;
  host_harness::Program touchtest(TOUCHTEST, display, {"PC_COM1=" + far.slave(), "PC_COM2="});
  if (!touchtest.find_window() ||
      touchtest.wait_for_text(2, 2, "COM 1  Controller OK") != "COM 1  Controller OK")
    return false;
  std::this_thread::sleep_for(1s);
  std::atomic<bool> stop{false};
  std::thread feeder(feed, far.master(), std::cref(stop));
  std::this_thread::sleep_for(2s);
  f.cpu = cpu_share(touchtest.pid());
  f.rss_kb = status_kb(touchtest.pid(), "VmRSS:");
  f.peak_kb = status_kb(touchtest.pid(), "VmHWM:");
  const bool shown = touchtest.wait_for_text(2, 67, "X=") == "X=";
  stop = true;
  feeder.join();
  const auto end = Clock::now();
  const int status = touchtest.end();
  f.end_ms = 1000 * since(end);
  return shown && status == 0;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  host_harness::XServer server;
  if (server.display().empty()) {
    std::printf("replay: skipped, Xvfb is not installed or did not start\n");
    return 0;
  }
  const fs::path dir = fs::temp_directory_path() / ("bench-replay-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string recorded = (dir / "recorded.txt").string();
  {
    host_harness::Options options;
    options.args = {"--capture", recorded};
    host_harness::Program touchtest(TOUCHTEST, server.display(), {"PC_COM1=controller", "PC_COM2="},
                                    options);
    if (!touchtest.find_window() ||
        touchtest.wait_for_text(2, 2, "COM 1  Controller OK") != "COM 1  Controller OK") {
      std::printf("replay: touchtest did not connect to the built-in controller\n");
      return 1;
    }
    std::this_thread::sleep_for(1s);
    touchtest.key("Escape");
    if (touchtest.wait_exit() != 0) return 1;
  }
  const std::string small = (dir / "small.txt").string();
  const std::string large = (dir / "large.txt").string();
  if (!make_capture(recorded, small, uint64_t{10} << 20) ||
      !make_capture(recorded, large, uint64_t{200} << 20)) {
    std::printf("replay: the captures could not be written in %s\n", dir.c_str());
    return 1;
  }
  Figures f_small, f_large, f_live;
  const bool ok = replay(server.display(), small, f_small) &&
                  replay(server.display(), large, f_large) && live(server.display(), f_live);
  fs::remove_all(dir);
  if (!ok) {
    std::printf("replay: a run did not show the reports or did not end normally\n");
    return 1;
  }
  auto mib = [](long kb) { return static_cast<double>(kb) / 1024; };
  std::printf(
      "replay: reports at 960 bytes/s, over %lld s once streaming; resident memory now (peak)\n"
      "  --replay of 10 MB:  first report after %.2f s, %.1f MiB (%.1f MiB), CPU %.1f%%, SIGTERM "
      "to the end %.0f ms\n"
      "  --replay of 200 MB: first report after %.2f s, %.1f MiB (%.1f MiB), CPU %.1f%%, SIGTERM "
      "to the end %.0f ms\n"
      "  live, the same bytes from a pseudo-terminal: %.1f MiB (%.1f MiB), CPU %.1f%%, SIGTERM "
      "to the end %.0f ms\n"
      "  200 MB / 10 MB resident: %.2f; replay / live CPU: %.2f (10 MB), %.2f (200 MB)\n",
      static_cast<long long>(measured_for.count()), f_small.start_s, mib(f_small.rss_kb),
      mib(f_small.peak_kb), f_small.cpu, f_small.end_ms, f_large.start_s, mib(f_large.rss_kb),
      mib(f_large.peak_kb), f_large.cpu, f_large.end_ms, mib(f_live.rss_kb), mib(f_live.peak_kb),
      f_live.cpu, f_live.end_ms, static_cast<double>(f_large.rss_kb) / f_small.rss_kb,
      f_small.cpu / f_live.cpu, f_large.cpu / f_live.cpu);
  return 0;
}
