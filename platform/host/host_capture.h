#pragma once
// Recording and replaying the host's serial lines.
//
// A capture (PC_CAPTURE=FILE, --capture FILE) records every event of COM1 and COM2 as the
// program sees it into FILE (the format is in platform/capture.h). The lines' own threads
// only put events into the recorder's ring; a writer thread here empties it into the file
// every few tens of milliseconds, and once more at the end.
//
// A port named "replay:FILE" in the port table plays back what that port (or the only port in
// the capture) received, through a built-in port with the recorded device on its far end.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture.h"
#include "platform/serial.h"

namespace host {

class HostCapture {
 public:
  // Records into the file at path, which is none of not_over. A file that cannot be written is
  // said once on stderr, and the program goes on without a capture.
  explicit HostCapture(const std::string& path, const std::vector<std::string>& not_over = {});
  ~HostCapture();  // stops the writer and writes what is left
  HostCapture(const HostCapture&) = delete;
  HostCapture& operator=(const HostCapture&) = delete;

  // The line the program is handed for COM1 (index 0) or COM2: `line`, recorded. what names
  // the port in the capture's comments. The result lives as long as this capture, and `line`
  // must stop delivering (be closed) before this capture goes.
  pc::SerialLine& wrap(int index, pc::SerialLine& line, const std::string& what);

 private:
  void run_writer();

  const std::chrono::steady_clock::time_point start_;
  capture::Recorder recorder_;
  std::vector<std::unique_ptr<capture::CaptureLine>> lines_;

  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread writer_;  // last: started once the rest is in place
};

// The port for "replay:FILE" on COM1 (index 0) or COM2. A file that cannot be read or is no
// capture gives an absent port, after one line said by say (by default on stderr). wake is as
// for open_port.
std::unique_ptr<pc::SerialLine> open_replay_port(
    int index, const std::string& path, pc::InterruptLock& interrupts, std::function<void()> wake,
    const std::function<void(const std::string&)>& say = {});

}  // namespace host
