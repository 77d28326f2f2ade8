/*
 * Records the host's serial lines, console and logbook into a capture file, and plays such a file
 * back. HostCapture wraps what the program uses in recording objects that share one recorder,
 * which a writer thread flushes until the destructor stops it. HostReplay reads the file into a
 * plan on construction; start turns the plan into a running replay, and the lines, console and
 * logbook can be wrapped or handed out only after that.
 */
#include "host/program/host_capture.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "devices/replay_device.h"
#include "host/program/host_pc.h"
#include "host/serial/absent_line.h"
#include "host/serial/builtin_port.h"
#include "platform/stderr_line.h"

namespace host {

namespace {

// How often the writer empties the recorder's ring: a full line fills about 50 of its slots
// in this time, and the ring has room for two minutes of them.
constexpr std::chrono::milliseconds write_period{50};

std::string label_of(int index) {
  return index == 1 ? "COM2" : "COM1";
}

}  // namespace

// The recorder's clock counts microseconds from start_, which is declared before recorder_ and so
// is set before the clock can be read. If the file does not open, no thread starts and the
// destructor has nothing to join.
HostCapture::HostCapture(const std::string& path, const std::vector<std::string>& not_over,
                         int version)
    : start_(std::chrono::steady_clock::now()), recorder_([this] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start_)
            .count();
      }) {
  if (recorder_.open(path, not_over, version)) writer_ = std::thread([this] { run_writer(); });
}

HostCapture::~HostCapture() {
  {
    // Set under the mutex, so the writer cannot miss the change between testing stopping_ and
    // starting to wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (writer_.joinable()) writer_.join();
  // After the join no other thread here flushes, and this pass picks up what was recorded since
  // the writer's last one.
  recorder_.flush();
}

pc::SerialLine& HostCapture::wrap(int index, pc::SerialLine& line, const std::string& what) {
  const std::string label = label_of(index);
  recorder_.note(label + ": " + what + (line.present() ? "" : " (absent)"));
  // Held by pointer, so references returned earlier stay valid when the vector grows.
  lines_.push_back(
      std::make_unique<capture::CaptureLine>(line, recorder_, static_cast<uint8_t>(index)));
  return *lines_.back();
}

pc::Console& HostCapture::wrap(pc::Console& console) {
  // A second call destroys the previous wrapper, and with it the reference handed out before.
  console_ = std::make_unique<capture::CaptureConsole>(console, recorder_);
  return *console_;
}

pc::Logbook& HostCapture::logbook(pc::Logbook* inner) {
  logbook_ = std::make_unique<capture::CaptureLogbook>(recorder_, inner);
  return *logbook_;
}

void HostCapture::start(const std::string& program, std::optional<pc::Adapter> adapter) {
  // Splits at the first blank: "touchtest 1.1" gives "touchtest" and "1.1". Without a blank the
  // whole text is the name and the version is "?".
  const size_t blank = program.find(' ');
  const std::string name = program.substr(0, blank);
  const std::string version = blank == std::string::npos ? "?" : program.substr(blank + 1);
  capture::record_start(recorder_, name, version, std::time(nullptr), adapter);
}

void HostCapture::run_writer() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // A timeout, a notify and a spurious wake-up all lead to one more flush; the loop condition
    // alone decides when to end.
    stop_.wait_for(lock, write_period);
    // Released during the flush, so that file writing does not hold up the destructor when it sets
    // stopping_.
    lock.unlock();
    recorder_.flush();
    lock.lock();
  }
}

// The host's clock for a replay's keys, and its waits.
class HostReplay::Face : public capture::ReplayFace {
 public:
  explicit Face(HostConsole& console) : console_(console) {}

  int64_t now_us() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void idle_until(int64_t deadline_us) override {
    // The min turns a deadline already past into 0 left, which then becomes a 1 ms wait. 1500 us
    // left rounds up to 2 ms, and 5 s is cut to 100 ms.
    const int64_t left_us = deadline_us - std::min(deadline_us, now_us());
    // A wait of a whole number of milliseconds, at least one, and short enough that the end of
    // a long wait is not put off by more than a round.
    console_.idle(static_cast<uint32_t>(std::clamp<int64_t>((left_us + 999) / 1000, 1, 100)));
  }
  void drop_typed_keys() override { console_.drop_typed_keys(); }

 private:
  HostConsole& console_;
};

HostReplay::HostReplay(const std::string& path) : path_(path) {
  capture::Parsed parsed;
  // Events go into plan_ as they are read, so no list of them is kept here.
  file_ = capture::CaptureFile::open(
      path, quit_signal_received, [this](const capture::Event& e) { plan_.add(e); }, parsed);
  ok_ = file_ != nullptr;
  // A read that fails once a quit signal has arrived is not reported as an error.
  if (!ok_ && !quit_signal_received()) pc::say_on_stderr("replay " + path + ": " + parsed.error);
  if (ok_ && !parsed.warning.empty()) pc::say_on_stderr("replay " + path + ": " + parsed.warning);
}

// Defined here because destroying the unique_ptr to Face needs the complete class.
HostReplay::~HostReplay() = default;

// To be asked before start, which gives plan_ away by move.
std::optional<pc::Adapter> HostReplay::adapter() const {
  return plan_.adapter();
}

void HostReplay::start(HostConsole& live) {
  face_ = std::make_unique<Face>(live);
  // Noted before the move below, because open_port still needs the answers afterwards.
  has_port_[0] = plan_.has_port(0);
  has_port_[1] = plan_.has_port(1);
  replay_ = std::make_unique<capture::Replay>(std::move(plan_), *face_);
  console_ = std::make_unique<capture::ReplayConsole>(live, *replay_);
  logbook_ = std::make_unique<capture::ReplayLogbook>(*replay_);
}

std::unique_ptr<pc::SerialLine> HostReplay::open_port(int index, pc::InterruptLock& interrupts,
                                                      std::function<void()> wake,
                                                      ProgramWait* program_wait) {
  // The mask keeps the index within the two-element array.
  if (!has_port_[index & 1]) return std::make_unique<AbsentLine>();
  auto device = std::make_unique<devices::ReplayDevice>(file_->port(index));
  return std::make_unique<BuiltinPort>(std::move(device), interrupts, std::move(wake),
                                       program_wait);
}

// Needs start to have run, since replay_ is null until then. Wrapping the same port again destroys
// its earlier wrapper.
pc::SerialLine& HostReplay::wrap(int index, pc::SerialLine& line) {
  lines_[index & 1] = std::make_unique<capture::ReplayLine>(line, *replay_);
  return *lines_[index & 1];
}

pc::Console& HostReplay::console() {
  return *console_;
}

pc::Logbook& HostReplay::logbook() {
  return *logbook_;
}

}  // namespace host
