// touchattach's two figures, each beside its floor in the same run. The floor is a bare read
// loop on a raw pseudo-terminal that does touchattach's output work: for each report it has read
// whole, the frame touchattach sends for it, written in evemu's text to a file by touchattach's
// own recording (pc::EvemuRecording).
//
// Latency: from a touch report's last byte written to a pseudo-terminal's master to its
// SYN_REPORT handed to the input device (touchattach's loop in this process on the host PC,
// the device a stand-in that records each frame to a file, as --record does), over 2000
// reports, median and p99; beside the floor on a thread of this process, its frame written.
//
// CPU: the touchattach program as its own process (recording its events to a file, as on a
// machine without uinput) under sample reports at the line's full speed (960 bytes a second)
// for 20 s, as a share of one core; the floor is this program again (--floor SLAVE FILE),
// reading the same stream from a raw slave and recording its frames to FILE.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/touch_controller.h"
#include "host/program/host_pc.h"
#include "host/serial/port_table.h"
#include "platform/input/evemu_recording.h"
#include "sim/virtual_pc.h"
#include "tests/support/far_end.h"
#include "tests/support/file_text.h"
#include "tests/support/process.h"
#include "touchattach/events.h"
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

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

// An evemu recording of the touch screen touchattach makes for the controller model (its range
// 1024 x 1024), at path; nullptr when it cannot be made.
std::unique_ptr<pc::EvemuRecording> open_recording(const std::string& path, int64_t start_us) {
  // The description touchattach gives it, made on a virtual PC: no panel size, so nothing to say.
  sim::VirtualPc vpc;
  touchattach::Attach attach(vpc.platform(), nullptr, touchattach::Options{});
  attach.ranges.x_range = attach.ranges.y_range = 1024;
  std::string error;
  auto recording = pc::EvemuRecording::open(path, touchattach::touch_screen_description(attach),
                                            start_us, {}, error);
  if (!recording) std::fprintf(stderr, "touchattach_bench: %s: %s\n", path.c_str(), error.c_str());
  return recording;
}

// The device's stand-in: every frame recorded, and the time its SYN_REPORT went.
class TimedDevice : public pc::InputDevice {
 public:
  TimedDevice(std::unique_ptr<pc::EvemuRecording> recording, std::atomic<int64_t>& last_ns,
              std::atomic<int>& frames)
      : recording_(std::move(recording)), last_ns_(last_ns), frames_(frames) {}
  bool send(std::span<const pc::InputEvent> frame, int64_t time_us) override {
    recording_->send(frame, time_us);
    last_ns_.store(now_ns(), std::memory_order_relaxed);
    frames_.fetch_add(1, std::memory_order_release);
    frames_.notify_all();
    return true;
  }

 private:
  std::unique_ptr<pc::EvemuRecording> recording_;
  std::atomic<int64_t>& last_ns_;
  std::atomic<int>& frames_;
};

class TimedDevices : public pc::InputDevices {
 public:
  explicit TimedDevices(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<pc::InputDevice> create(const pc::InputDescription& description,
                                          std::string& error) override {
    // Times in the recording count from the program's clock's start, as touchattach's do.
    auto recording = pc::EvemuRecording::open(path_, description, 0, {}, error);
    if (!recording) return nullptr;
    made.store(true);
    return std::make_unique<TimedDevice>(std::move(recording), last_ns, frames);
  }
  std::atomic<bool> made{false};
  std::atomic<int64_t> last_ns{0};
  std::atomic<int> frames{0};

 private:
  std::string path_;
};

// The floor's decoding: the controller's five-byte reports (a first byte with bit 7 set), and
// the frame touchattach sends for each: the touch put down (a new tracking id, the position,
// BTN_TOUCH 1), moved (the axes that changed) or released (the release report).
class FloorFrames {
 public:
  explicit FloorFrames(std::unique_ptr<pc::EvemuRecording> recording)
      : recording_(std::move(recording)) {}

  // Takes bytes read; returns how many frames were written.
  int take(const uint8_t* bytes, size_t count, int64_t time_us) {
    int frames = 0;
    for (size_t i = 0; i < count; ++i) {
      if (bytes[i] & 0x80) have_ = 0;
      if (have_ < sizeof report_) report_[have_++] = bytes[i];
      if (have_ == sizeof report_ && report(time_us)) ++frames;
    }
    return frames;
  }

 private:
  bool report(int64_t time_us) {
    have_ = sizeof report_ + 1;  // taken: nothing more until the next first byte
    frame_.clear();
    if (report_[0] == (0xC0 | devices::TouchController::release_status)) {
      if (!down_) return false;
      down_ = false;
      frame_ = {{pc::ev_abs, pc::abs_mt_tracking_id, -1}, {pc::ev_key, pc::btn_touch, 0}};
    } else {
      const int32_t x = (report_[1] & 0x1F) << 7 | (report_[2] & 0x7F);
      const int32_t y = (report_[3] & 0x1F) << 7 | (report_[4] & 0x7F);
      if (!down_) frame_.push_back({pc::ev_abs, pc::abs_mt_tracking_id, tracking_id_++});
      if (x != x_) frame_.push_back({pc::ev_abs, pc::abs_mt_position_x, x});
      if (y != y_) frame_.push_back({pc::ev_abs, pc::abs_mt_position_y, y});
      if (!down_) frame_.push_back({pc::ev_key, pc::btn_touch, 1});
      if (x != x_) frame_.push_back({pc::ev_abs, pc::abs_x, x});
      if (y != y_) frame_.push_back({pc::ev_abs, pc::abs_y, y});
      if (frame_.empty()) return false;
      down_ = true;
      x_ = x;
      y_ = y;
    }
    frame_.push_back({pc::ev_syn, pc::syn_report, 0});
    recording_->send(frame_, time_us);
    return true;
  }

  std::unique_ptr<pc::EvemuRecording> recording_;
  uint8_t report_[5] = {};
  size_t have_ = 0;
  bool down_ = false;
  int32_t tracking_id_ = 0;
  int32_t x_ = -1;
  int32_t y_ = -1;
  std::vector<pc::InputEvent> frame_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

bool write_all(int fd, const uint8_t* bytes, size_t n) {
  return write(fd, bytes, n) == static_cast<ssize_t>(n);
}

// Writes the reports to master, each but its last byte first and that a millisecond later, and
// takes the time from that byte to the next frame's; false when a frame does not come.
bool time_reports(int master, std::atomic<int>& frames, std::atomic<int64_t>& last_ns,
                  std::vector<double>& us) {
  for (int i = -2; i < reports; ++i) {
    // Each report moves the touch by one unit, so that each is a frame; the first two put it
    // down.
    const auto report =
        devices::TouchController::absolute_report(0xC2, static_cast<uint16_t>(100 + (i & 1)), 100);
    const int before = frames.load(std::memory_order_acquire);
    if (!write_all(master, report.data(), 4)) return false;
    std::this_thread::sleep_for(1ms);
    const int64_t written = now_ns();
    if (!write_all(master, report.data() + 4, 1)) return false;
    if (i == -2) {
      std::this_thread::sleep_for(20ms);  // the first sample of a touch is passed over
      continue;
    }
    const auto limit = Clock::now() + 1s;
    while (frames.load(std::memory_order_acquire) == before && Clock::now() < limit)
      frames.wait(before, std::memory_order_acquire);
    if (frames.load() == before) return false;
    if (i >= 0) us.push_back((last_ns.load() - written) / 1000.0);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

bool latency(const std::string& work, std::vector<double>& us) {
  host_harness::FarEnd far;
  if (far.slave().empty()) return false;
  host::HostSettings settings = host::HostSettings::from_environment();
  settings.com[0] = host::port_entry_of(0, far.slave().c_str());
  settings.com[1] = {};
  settings.reads_keys = false;
  TimedDevices devices(work + "/latency.evemu");
  std::thread program([&] {
    host::HostPc machine(settings);
    touchattach::run_touchattach(machine.pc(), &devices, {}, {});
  });
  const auto deadline = Clock::now() + 20s;
  while (!devices.made && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  bool ok = devices.made;
  std::this_thread::sleep_for(300ms);  // past the hand-over
  if (ok) ok = time_reports(far.master(), devices.frames, devices.last_ns, us);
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

// The floor's loop: a blocking read of what the raw slave has, and the frames of the reports
// it completes. frame(), when given, is called after each frame written. Ends when the slave
// has nothing more to give (the master closed).
void floor_loop(int slave, FloorFrames& frames, const std::function<void()>& frame = {}) {
  uint8_t bytes[64];
  for (;;) {
    const ssize_t n = read(slave, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const int written = frames.take(bytes, static_cast<size_t>(n), now_us());
    if (written > 0 && frame) frame();
  }
}

bool floor_latency(const std::string& work, std::vector<double>& us) {
  int master = -1, slave = -1;
  if (!raw_pair(master, slave)) return false;
  auto recording = open_recording(work + "/latency-floor.evemu", now_us());
  if (!recording) return false;
  FloorFrames frames(std::move(recording));
  std::atomic<int64_t> last_ns{0};
  std::atomic<int> count{0};
  std::thread reader([&] {
    floor_loop(slave, frames, [&] {
      last_ns.store(now_ns(), std::memory_order_relaxed);
      count.fetch_add(1, std::memory_order_release);
      count.notify_all();
    });
  });
  const bool ok = time_reports(master, count, last_ns, us);
  close(master);  // the reader's read ends
  reader.join();
  close(slave);
  return ok;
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

// The floor's program: reads the slave raw and records the frames of its reports.
int run_floor(const char* slave_path, const char* recording_path) {
  const int slave = open(slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return 1;
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  auto recording = open_recording(recording_path, now_us());
  if (!recording) return 1;
  FloorFrames frames(std::move(recording));
  floor_loop(slave, frames);
  return 0;
}

long file_size(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<long>(size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--floor") == 0) return run_floor(argv[2], argv[3]);
  signal(SIGPIPE, SIG_IGN);

  const std::string dir = std::filesystem::temp_directory_path() / "touchattach-bench-XXXXXX";
  std::string work = dir;
  if (mkdtemp(work.data()) == nullptr) return 1;

  std::vector<double> attach_us, floor_us;
  if (!latency(work, attach_us) || !floor_latency(work, floor_us)) {
    std::printf("touchattach_bench: the latency run did not complete\n");
    std::filesystem::remove_all(work);
    return 1;
  }
  const double attach_p99 = percentile(attach_us, 0.99);
  const double floor_p99 = percentile(floor_us, 0.99);
  std::printf(
      "touchattach_bench: report's last byte to SYN_REPORT, %d reports: median %.1f us, p99 "
      "%.1f us; floor, a raw read loop recording the same frames: median %.1f us, p99 %.1f us; "
      "p99 %.2f x the floor's\n",
      reports, percentile(attach_us, 0.5), attach_p99, percentile(floor_us, 0.5), floor_p99,
      attach_p99 / floor_p99);
  std::fflush(stdout);

  double program_share = 0;
  const std::string recording = work + "/touch.evemu";
  {
    host_harness::FarEnd far;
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
      std::filesystem::remove_all(work);
      return 1;
    }
  }
  double floor_share = 0;
  const std::string floor_recording = work + "/floor.evemu";
  {
    int master = -1, slave = -1;
    if (!raw_pair(master, slave)) return 1;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    host_harness::Child floor({self, "--floor", ptsname(master), floor_recording});
    std::this_thread::sleep_for(300ms);
    floor_share = cpu_share(floor.pid(), master);
    kill(floor.pid(), SIGTERM);
    floor.finish();
    close(slave);
    close(master);
  }
  const long recorded = file_size(recording);
  const long floor_recorded = file_size(floor_recording);
  std::filesystem::remove_all(work);
  std::printf(
      "touchattach_bench: reports at 960 bytes/s for %lld s, %% of one core: touchattach "
      "%.2f%%; floor, a raw read loop recording the same frames: %.2f%%; %.2f x the floor "
      "(recordings of %ld and %ld bytes)\n",
      static_cast<long long>(measured_for.count()), program_share, floor_share,
      program_share / floor_share, recorded, floor_recorded);
  return 0;
}
