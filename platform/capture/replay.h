#pragma once
// A recorded session re-enacted: each port of a capture is played again on its COM by the
// device on its far end (devices::ReplayDevice), the keys go to the program again, and the
// tolerances and the video adapter are those of the recording.
//
// Keys. A key is recorded with the time it arrived. In the replay it becomes due once every
// byte that the recording had received before that time (on either port) has been received
// again, at the same offset from the last of them; and never sooner after the key before it
// (or, for the first, after the start) than it came then. So a key that came after a byte
// comes after it again, and a run of keys keeps its rhythm. Should a byte never come again,
// its key is held up at most hold_limit_us beyond that rhythm. The Esc that ended the recorded
// session is not given: once the capture's keys are used up the program goes on with the live
// keyboard, and until then the keys typed on it are dropped.
//
// The parts, as for recording (pc_events.h): ReplayLine in front of each line, which
// tells the replay of every byte it hands to the program; ReplayConsole in front of the
// console, which gives the keys; ReplayLogbook, which gives the tolerances. The face lends
// its clock (ReplayFace).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/format.h"
#include "platform/capture/pc_events.h"
#include "platform/console.h"
#include "platform/logbook.h"
#include "platform/serial.h"
#include "platform/video.h"

namespace capture {

// What a replay needs of the face it runs on.
class ReplayFace {
 public:
  virtual ~ReplayFace() = default;
  // Microseconds on a steady clock (any origin), read at no cost; from any thread.
  virtual int64_t now_us() = 0;
  // As Console::idle, to a deadline on that clock.
  virtual void idle_until(int64_t deadline_us) = 0;
  // Drops the keys typed on the live keyboard so far.
  virtual void drop_typed_keys() = 0;
};

// What a replay takes of a capture's events, given one at a time as the capture is read: the
// recording's adapter, tolerances, program and what it said of the panel, and its keys, each
// with the bytes it waits for.
// It holds the keys only, not the ports' events.
class ReplayPlan {
 public:
  ReplayPlan();
  void add(const Event& event);

  std::optional<pc::Adapter> adapter() const { return adapter_; }
  // Does the capture hold events of this port (0 COM1, 1 COM2)?
  bool has_port(int port) const { return has_port_[port & 1]; }

 private:
  friend class Replay;
  struct Key {
    uint8_t byte = 0;
    int64_t at = 0;       // when it arrived in the recording
    uint64_t bytes = 0;   // how many bytes (on either port) had been received by then
    int64_t gate_at = 0;  // when the last of them was, in the recording
  };
  std::optional<pc::Adapter> adapter_;
  pc::GivenTolerances tolerances_{12, 12, false};
  std::optional<pc::GivenCalibration> calibration_;  // the first calibration's grid
  PanelDetails panel_;                               // the last of each part said
  bool tolerances_seen_ = false;
  bool key_before_tolerances_ = false;
  std::string program_;
  bool has_port_[2] = {false, false};
  std::vector<Key> keys_;
  uint64_t received_ = 0;
  // The times of the latest bytes received: a key waited before it was read, and the bytes
  // that came meanwhile are written before it with later times.
  static constexpr size_t recent_bytes = 4096;
  std::vector<int64_t> recent_;
  size_t recent_next_ = 0;
};

class Replay {
 public:
  static constexpr int64_t hold_limit_us = 2'000'000;

  // events: a whole capture, as read. The replay starts now, on the face's clock.
  Replay(const std::vector<Event>& events, ReplayFace& face);
  // The same from a plan, without the ports' events (port_events() is empty).
  Replay(ReplayPlan plan, ReplayFace& face);
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  // The events of one port (0 COM1, 1 COM2), for the device on its far end; empty when the
  // capture holds nothing of it.
  const std::vector<Event>& port_events(int port) const { return ports_[port & 1]; }
  // The video adapter of the recording, when the capture names it.
  std::optional<pc::Adapter> adapter() const { return adapter_; }
  // The tolerances of the recording; 12 and 12, the program's own, when the capture has none.
  pc::GivenTolerances tolerances() const { return tolerances_; }
  // The grid of the recording's first calibration (touchcal's), when it has one.
  std::optional<pc::GivenCalibration> calibration() const { return calibration_; }
  // "touchtest 1.1", or empty when the capture does not say.
  const std::string& program() const { return program_; }
  // What the recording said of the panel: its size and identity, each part empty when the
  // capture does not say.
  const PanelDetails& panel() const { return panel_; }

  size_t keys() const { return keys_.size(); }
  size_t keys_given() const { return next_key_; }
  bool keys_left() const { return next_key_ < keys_.size(); }

  ReplayFace& face() { return face_; }

  // --- for ReplayLine: a byte was handed to the program (any thread; never waits) ---
  void byte_received();

  // --- for ReplayConsole ---
  // When the next key is due (while keys_left()).
  int64_t next_due() const;
  // Takes the next key; waited is how long it has been due.
  uint8_t take_key(int64_t now, int64_t& waited);

 private:
  static constexpr size_t no_gate = static_cast<size_t>(-1);
  struct Key {
    uint8_t byte = 0;
    int64_t at = 0;         // when it arrived in the recording
    size_t gate = no_gate;  // the index in gates_ of the bytes it waits for
    int64_t gate_at = 0;    // when the last of them was received in the recording
  };

  ReplayFace& face_;
  const int64_t start_;
  std::vector<Event> ports_[2];
  std::optional<pc::Adapter> adapter_;
  pc::GivenTolerances tolerances_{12, 12, false};
  std::optional<pc::GivenCalibration> calibration_;
  std::string program_;
  PanelDetails panel_;

  std::vector<Key> keys_;
  size_t next_key_ = 0;
  int64_t last_due_ = 0;  // when the key given last was due, and when it had arrived
  int64_t last_at_ = 0;

  // How many bytes the keys wait for, ascending, and when each count was reached in the
  // replay (unset until then).
  static constexpr int64_t unset = INT64_MIN;
  std::vector<uint64_t> gates_;
  std::unique_ptr<std::atomic<int64_t>[]> gate_reached_;
  // A byte may be handed over by an interrupt on one thread or read by a poll on another.
  std::atomic<uint64_t> received_{0};
  std::atomic<size_t> next_gate_{0};  // no gate before it is unset
};

// A line that tells the replay of each byte it hands to the program.
class ReplayLine : public pc::SerialLine {
 public:
  ReplayLine(pc::SerialLine& inner, Replay& replay) : inner_(inner), replay_(replay) {}

  bool present() const override { return inner_.present(); }
  pc::LineSettings line_settings() const override { return inner_.line_settings(); }
  void set_line_settings(const pc::LineSettings& s) override { inner_.set_line_settings(s); }
  uint8_t modem_control() const override { return inner_.modem_control(); }
  void set_modem_control(uint8_t mcr) override { inner_.set_modem_control(mcr); }
  uint8_t interrupt_enable() const override { return inner_.interrupt_enable(); }
  void set_interrupt_enable(uint8_t ier) override { inner_.set_interrupt_enable(ier); }
  bool transmitter_empty() override { return inner_.transmitter_empty(); }
  void transmit(uint8_t byte) override { inner_.transmit(byte); }
  int receive() override;
  void hook(pc::ReceiveHandler handler, void* context) override;
  void release() override;

 private:
  static void trampoline(void* self, uint8_t byte);

  pc::SerialLine& inner_;
  Replay& replay_;
  // Written only while the inner line delivers nothing (before its hook, after its release).
  pc::ReceiveHandler handler_ = nullptr;
  void* context_ = nullptr;
  bool hooked_ = false;
};

// A console that gives the recorded keys, then the live ones.
class ReplayConsole : public pc::Console {
 public:
  ReplayConsole(pc::Console& live, Replay& replay) : live_(live), replay_(replay) {}

  bool key_waiting() override;
  int read_key() override { return next_key(false); }
  int read_key_echo() override { return next_key(true); }
  int64_t key_waited_us() override;
  void write(std::string_view text) override { live_.write(text); }
  bool quit_requested() override { return live_.quit_requested(); }
  void idle(uint32_t timeout_ms) override;
  void report(std::string_view line) override { live_.report(line); }

 private:
  int next_key(bool echo);

  pc::Console& live_;
  Replay& replay_;
  bool replayed_last_ = false;  // the key read last came from the capture
  int64_t waited_ = 0;          // ... and had been due this long
};

// The logbook of a replay: the recording's tolerances, and ts.def left alone; the recording's
// calibration grid.
class ReplayLogbook : public pc::Logbook {
 public:
  explicit ReplayLogbook(const Replay& replay)
      : tolerances_(replay.tolerances()), calibration_(replay.calibration()) {}
  std::optional<pc::GivenTolerances> given_tolerances() override { return tolerances_; }
  std::optional<pc::GivenCalibration> given_calibration() override { return calibration_; }

 private:
  pc::GivenTolerances tolerances_;
  std::optional<pc::GivenCalibration> calibration_;
};

}  // namespace capture
