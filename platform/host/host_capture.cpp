#include "platform/host/host_capture.h"

#include <utility>

#include "devices/replay_device.h"
#include "platform/host/absent_line.h"
#include "platform/host/builtin_port.h"
#include "platform/host/host_pc.h"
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

HostCapture::HostCapture(const std::string& path, const std::vector<std::string>& not_over)
    : start_(std::chrono::steady_clock::now()), recorder_([this] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start_)
            .count();
      }) {
  if (recorder_.open(path, not_over)) writer_ = std::thread([this] { run_writer(); });
}

HostCapture::~HostCapture() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (writer_.joinable()) writer_.join();
  recorder_.flush();
}

pc::SerialLine& HostCapture::wrap(int index, pc::SerialLine& line, const std::string& what) {
  const std::string label = label_of(index);
  recorder_.note(label + ": " + what + (line.present() ? "" : " (absent)"));
  lines_.push_back(
      std::make_unique<capture::CaptureLine>(line, recorder_, static_cast<uint8_t>(index)));
  return *lines_.back();
}

void HostCapture::run_writer() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    stop_.wait_for(lock, write_period);
    lock.unlock();
    recorder_.flush();
    lock.lock();
  }
}

std::unique_ptr<pc::SerialLine> open_replay_port(
    int index, const std::string& path, pc::InterruptLock& interrupts, std::function<void()> wake,
    const std::function<void(const std::string&)>& say) {
  const capture::Parsed parsed = capture::read_file(path, quit_signal_received);
  if (!parsed.ok()) {
    if (quit_signal_received()) return std::make_unique<AbsentLine>();  // ending: nothing to say
    const std::string line = pc::port_line(label_of(index), "replay:" + path, parsed.error);
    if (say) {
      say(line);
    } else {
      pc::say_on_stderr(line);
    }
    return std::make_unique<AbsentLine>();
  }
  auto device = std::make_unique<devices::ReplayDevice>(
      devices::ReplayDevice::Settings{capture::events_for_port(parsed.events, index)});
  return std::make_unique<BuiltinPort>(std::move(device), interrupts, std::move(wake));
}

}  // namespace host
