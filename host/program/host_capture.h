#pragma once
// Recording and replaying the host's serial lines.
//
// A capture (PC_CAPTURE=FILE, --capture FILE) records every event of COM1 and COM2 as the
// program sees it into FILE (the format is in platform/capture/format.h). The lines' own threads
// only put events into the recorder's ring; a writer thread here empties it into the file
// every few tens of milliseconds, and once more at the end.
//
// A port named "replay:FILE" in the port table plays back what that port (or the only port in
// the capture) received, through a built-in port with the recorded device on its far end.
// --replay FILE re-enacts the whole session (HostReplay).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/program/host_console.h"
#include "host/serial/program_wait.h"
#include "platform/capture/capture_line.h"
#include "platform/capture/event_source.h"
#include "platform/capture/format.h"
#include "platform/capture/pc_events.h"
#include "platform/capture/recorder.h"
#include "platform/capture/replay.h"
#include "platform/serial.h"

namespace host {

class HostCapture {
 public:
  // Records into the file at path, which is none of not_over. A file that cannot be written is
  // said once on stderr, and the program goes on without a capture.
  // version: the capture format's (format.h).
  explicit HostCapture(const std::string& path, const std::vector<std::string>& not_over = {},
                       int version = capture::plain_format_version);
  ~HostCapture();  // stops the writer and writes what is left
  HostCapture(const HostCapture&) = delete;
  HostCapture& operator=(const HostCapture&) = delete;

  // The line the program is handed for COM1 (index 0) or COM2: `line`, recorded. what names
  // the port in the capture's comments. The result lives as long as this capture, and `line`
  // must stop delivering (be closed) before this capture goes.
  pc::SerialLine& wrap(int index, pc::SerialLine& line, const std::string& what);
  // The console the program is handed: `console`, with every key read recorded.
  pc::Console& wrap(pc::Console& console);
  // The session the program is handed: its tolerances recorded, what it gives from inner.
  pc::Logbook& logbook(pc::Logbook* inner);
  // False when the file could not be opened, or later written.
  bool recording() const { return recorder_.writing(); }
  // A comment line in the capture.
  void note(const std::string& text) { recorder_.note(text); }
  // The session's first events: the program ("touchtest 1.1"), the time now and the adapter.
  void start(const std::string& program, std::optional<pc::Adapter> adapter);
  // Then what the command line said of the panel (nothing when details are empty).
  void panel(const capture::PanelDetails& details) { capture::record_panel(recorder_, details); }

 private:
  void run_writer();

  const std::chrono::steady_clock::time_point start_;
  capture::Recorder recorder_;
  std::vector<std::unique_ptr<capture::CaptureLine>> lines_;
  std::unique_ptr<capture::CaptureConsole> console_;
  std::unique_ptr<capture::CaptureLogbook> logbook_;

  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread writer_;  // last: started once the rest is in place
};

// --replay FILE: a whole recorded session again. Each port of the capture is played back on
// its COM by a built-in port with the recorded device on its far end (a port the capture
// holds nothing of is absent), the keys come as platform/capture/replay.h says, and the tolerances
// and the video adapter are the recording's.
class HostReplay {
 public:
  // Reads the capture; ok() is false when it cannot, after one line said.
  explicit HostReplay(const std::string& path);
  ~HostReplay();
  HostReplay(const HostReplay&) = delete;
  HostReplay& operator=(const HostReplay&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // The recording's adapter, when the capture names it.
  std::optional<pc::Adapter> adapter() const;

  // The replay starts now: its keys are given in front of live's.
  void start(HostConsole& live);
  // The line for COM1 (index 0) or COM2, after start(); wake and program_wait as for open_port.
  std::unique_ptr<pc::SerialLine> open_port(int index, pc::InterruptLock& interrupts,
                                            std::function<void()> wake,
                                            ProgramWait* program_wait = nullptr);
  // What the program is handed for the line that open_port gave, for the console, and for the
  // session.
  pc::SerialLine& wrap(int index, pc::SerialLine& line);
  pc::Console& console();
  pc::Logbook& logbook();
  // What the recording said of the panel, after start().
  const capture::PanelDetails& panel() const { return replay_->panel(); }

 private:
  class Face;
  std::string path_;
  bool ok_ = false;
  // The capture, read through once and kept open: each port is read again as it plays.
  std::shared_ptr<const capture::CaptureFile> file_;
  capture::ReplayPlan plan_;
  bool has_port_[2] = {false, false};
  std::unique_ptr<Face> face_;
  std::unique_ptr<capture::Replay> replay_;
  std::unique_ptr<capture::ReplayLine> lines_[2];
  std::unique_ptr<capture::ReplayConsole> console_;
  std::unique_ptr<capture::ReplayLogbook> logbook_;
};

}  // namespace host
