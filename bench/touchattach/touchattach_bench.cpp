// touchattach's two figures, each beside its floor in the same run:
//
// Latency: from a touch report's last byte written to a pseudo-terminal's master to its
// SYN_REPORT handed to the input device (touchattach's loop in this process on the host PC,
// the device a stand-in that writes each frame to /dev/null, as uinput would take it), over
// 2000 reports, median and p99; the floor is a bare blocking read of one byte on a raw
// pseudo-terminal's slave.
//
// CPU: the touchattach program as its own process (recording its events to a file, as on a
// machine without uinput) under sample reports at the line's full speed (960 bytes a second)
// for 20 s, as a share of one core; the floor is this program again (--floor SLAVE), reading
// the same stream from a raw slave and writing each report to /dev/null.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "devices/touch_controller.h"
#include "host/program/host_pc.h"
#include "host/serial/port_table.h"
#include "tests/support/far_end.h"
#include "tests/support/file_text.h"
#include "tests/support/process.h"
#include "touchattach/touchattach.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int reports = 2000;
constexpr auto measured_for = 20s;
// Five bytes of ten bits at 9600 baud.
constexpr auto report_period = std::chrono::microseconds(5 * 10 * 1000000 / 9600);

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// The device's stand-in: every frame written out, and the time its SYN_REPORT went.
class TimedDevice : public pc::InputDevice {
 public:
  TimedDevice(std::atomic<int64_t>& last_ns, std::atomic<int>& frames)
      : last_ns_(last_ns), frames_(frames), null_(open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~TimedDevice() override { close(null_); }
  bool send(std::span<const pc::InputEvent> frame, int64_t) override {
    [[maybe_unused]] const ssize_t n = write(null_, frame.data(), frame.size_bytes());
    last_ns_.store(now_ns(), std::memory_order_relaxed);
    frames_.fetch_add(1, std::memory_order_release);
    frames_.notify_all();
    return true;
  }

 private:
  std::atomic<int64_t>& last_ns_;
  std::atomic<int>& frames_;
  int null_;
};

class TimedDevices : public pc::InputDevices {
 public:
  std::unique_ptr<pc::InputDevice> create(const pc::InputDescription&, std::string&) override {
    made.store(true);
    return std::make_unique<TimedDevice>(last_ns, frames);
  }
  std::atomic<bool> made{false};
  std::atomic<int64_t> last_ns{0};
  std::atomic<int> frames{0};
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

bool write_all(int fd, const uint8_t* bytes, size_t n) {
  return write(fd, bytes, n) == static_cast<ssize_t>(n);
}

bool latency(std::vector<double>& us) {
  host_harness::FarEnd far;
  if (far.slave().empty()) return false;
  host::HostSettings settings = host::HostSettings::from_environment();
  settings.com[0] = host::port_entry_of(0, far.slave().c_str());
  settings.com[1] = {};
  settings.reads_keys = false;
  TimedDevices devices;
  std::thread program([&] {
    host::HostPc machine(settings);
    touchattach::run_touchattach(machine.pc(), &devices, {}, {});
  });
  const auto deadline = Clock::now() + 20s;
  while (!devices.made && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  bool ok = devices.made;
  std::this_thread::sleep_for(300ms);  // past the hand-over
  for (int i = -2; ok && i < reports; ++i) {
    // Each report moves the touch by one unit, so that each is a frame; the first two put it
    // down.
    const auto report =
        devices::TouchController::absolute_report(0xC2, static_cast<uint16_t>(100 + (i & 1)), 100);
    const int before = devices.frames.load(std::memory_order_acquire);
    if (!write_all(far.master(), report.data(), 4)) ok = false;
    std::this_thread::sleep_for(1ms);
    const int64_t written = now_ns();
    if (!write_all(far.master(), report.data() + 4, 1)) ok = false;
    if (i == -2) {
      std::this_thread::sleep_for(20ms);  // the first sample of a touch is passed over
      continue;
    }
    const auto limit = Clock::now() + 1s;
    while (devices.frames.load(std::memory_order_acquire) == before && Clock::now() < limit)
      devices.frames.wait(before, std::memory_order_acquire);
    if (devices.frames.load() == before) ok = false;
    if (i >= 0) us.push_back((devices.last_ns.load() - written) / 1000.0);
    std::this_thread::sleep_for(2ms);
  }
  kill(getpid(), SIGTERM);  // the host PC's quit request
  program.join();
  return ok;
}

// Opens a new pseudo-terminal pair with the slave raw; false when it cannot.
bool raw_pair(int& master, int& slave) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
  slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return false;
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  return tcsetattr(slave, TCSANOW, &tio) == 0;
}

bool bare_read(std::vector<double>& us) {
  int master = -1, slave = -1;
  if (!raw_pair(master, slave)) return false;
  std::atomic<int64_t> read_ns{0};
  std::atomic<int> count{0};
  std::thread reader([&] {
    uint8_t byte;
    for (int i = 0; i < reports; ++i) {
      if (read(slave, &byte, 1) != 1) return;
      read_ns.store(now_ns());
      count.fetch_add(1, std::memory_order_release);
      count.notify_all();
    }
  });
  for (int i = 0; i < reports; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i);
    const int64_t written = now_ns();
    if (!write_all(master, &byte, 1)) break;
    for (int seen = i; seen == i; seen = count.load(std::memory_order_acquire))
      count.wait(seen, std::memory_order_acquire);
    us.push_back((read_ns.load() - written) / 1000.0);
    std::this_thread::sleep_for(2ms);
  }
  reader.join();
  close(slave);
  close(master);
  return us.size() == reports;
}

// Sample reports back to back at the line's pace, moving, with a release every hundred.
void feed(int fd, const std::atomic<bool>& stop) {
  Clock::time_point due = Clock::now();
  for (int count = 1; !stop; ++count) {
    const auto report = devices::TouchController::absolute_report(
        count % 100 == 0 ? devices::TouchController::release_status : 0xC2,
        static_cast<uint16_t>(100 + (count * 7) % 800), static_cast<uint16_t>(100 + count % 800));
    if (!write_all(fd, report.data(), report.size())) return;
    due += report_period;
    std::this_thread::sleep_until(due);
  }
}

double cpu_share(pid_t pid, int master) {
  std::atomic<bool> stop{false};
  std::thread feeder(feed, master, std::cref(stop));
  std::this_thread::sleep_for(1s);
  const double start = host_harness::cpu_seconds_of(pid);
  std::this_thread::sleep_for(measured_for);
  const double end = host_harness::cpu_seconds_of(pid);
  stop = true;
  feeder.join();
  return 100.0 * (end - start) / std::chrono::duration<double>(measured_for).count();
}

// The floor's program: reads the slave raw and writes each report out.
int run_floor(const char* slave_path) {
  const int slave = open(slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (slave < 0 || null < 0) return 1;
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  uint8_t report[5];
  size_t have = 0;
  for (;;) {
    pollfd p{slave, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) continue;
    const ssize_t n = read(slave, report + have, sizeof report - have);
    if (n <= 0) return 0;
    have += static_cast<size_t>(n);
    if (have == sizeof report) {
      [[maybe_unused]] const ssize_t w = write(null, report, sizeof report);
      have = 0;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--floor") == 0) return run_floor(argv[2]);
  signal(SIGPIPE, SIG_IGN);

  std::vector<double> attach_us, floor_us;
  if (!latency(attach_us) || !bare_read(floor_us)) {
    std::printf("touchattach_bench: the latency run did not complete\n");
    return 1;
  }
  std::printf(
      "touchattach_bench: report's last byte to SYN_REPORT, %d reports: median %.1f us, p99 "
      "%.1f us; floor, a bare pty read: median %.1f us, p99 %.1f us\n",
      reports, percentile(attach_us, 0.5), percentile(attach_us, 0.99), percentile(floor_us, 0.5),
      percentile(floor_us, 0.99));
  std::fflush(stdout);

  const std::string dir = std::filesystem::temp_directory_path() / "touchattach-bench-XXXXXX";
  std::string work = dir;
  if (mkdtemp(work.data()) == nullptr) return 1;
  double program_share = 0;
  {
    host_harness::FarEnd far;
    const std::string recording = work + "/touch.evemu";
    host_harness::Child touchattach({TOUCHATTACH, "--port", far.slave(), "--record", recording});
    const auto deadline = Clock::now() + 20s;
    while (test_support::file_text(recording).find("Waiting for events") == std::string::npos &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(300ms);
    program_share = cpu_share(touchattach.pid(), far.master());
    kill(touchattach.pid(), SIGTERM);
    if (touchattach.finish().status != 0) {
      std::printf("touchattach_bench: touchattach did not end normally\n");
      return 1;
    }
  }
  double floor_share = 0;
  {
    int master = -1, slave = -1;
    if (!raw_pair(master, slave)) return 1;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    host_harness::Child floor({self, "--floor", ptsname(master)});
    std::this_thread::sleep_for(300ms);
    floor_share = cpu_share(floor.pid(), master);
    kill(floor.pid(), SIGTERM);
    floor.finish();
    close(slave);
    close(master);
  }
  std::filesystem::remove_all(work);
  std::printf(
      "touchattach_bench: reports at 960 bytes/s for %lld s, %% of one core: touchattach "
      "%.2f%%; floor, a raw read of the same stream: %.2f%%\n",
      static_cast<long long>(measured_for.count()), program_share, floor_share);
  return 0;
}
