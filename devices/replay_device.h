#pragma once
// A recorded device: plays back to the PC the bytes that one port of a capture received, in
// answer to the program doing again what it did then.
//
// The capture is read as cues and the bytes that followed them. A cue is something the far
// end can tell the program did: a byte sent (as the device received it, one character time
// after it was written), a change of the line settings, a change of DTR or RTS. The bytes
// received after a cue, up to the next cue, belong to it. When the program does the cue again
// (the next one in the capture, or one a little further on, passing over those in between
// with their bytes), its bytes are sent at the same offsets from it as they arrived then: a
// reply comes when the program has sent the command it answers, and bytes that came unasked
// keep their spacing. Bytes received before the first cue are sent at their times from the
// start. What the program does that the capture does not hold is ignored.
//
// The capture is read as it plays, by two cursors over the port's events: one ahead, that
// finds the next cues (at most look_ahead of them, and no further than scan_ahead events past
// the bytes being played), and one that reads the bytes of the cues matched, handing each to
// the wire shortly before it is due (send_ahead). So what the device holds, and what waits on
// the wire, is bounded however long the capture is.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "devices/wire.h"
#include "platform/capture/event_source.h"
#include "platform/capture/format.h"

namespace devices {

class ReplayDevice : public Device {
 public:
  struct Settings {
    std::vector<capture::Event> events;  // one port's (capture::events_for_port)
  };

  ReplayDevice();
  explicit ReplayDevice(Settings settings);
  // One port's events read from the source as they are played.
  explicit ReplayDevice(std::shared_ptr<const capture::EventSource> source);
  ~ReplayDevice() override;

  void connect(Wire& wire) override;
  void line_settings_changed(const pc::LineSettings& settings) override;
  void modem_lines_changed(bool dtr, bool rts) override;
  void received(uint8_t byte) override;

  // --- inspection ---
  // Cues read from the capture so far (all of them once it has been read to its end).
  size_t cues() const { return cues_read_; }
  size_t cues_matched() const { return matched_; }
  size_t cues_passed_over() const { return passed_over_; }
  // What the program did that matched no cue.
  size_t unmatched() const { return unmatched_; }
  size_t bytes_sent() const { return bytes_sent_; }
  // Cues and matched runs of bytes held now: bounded, whatever the capture's length.
  size_t held() const { return window_.size() + runs_.size(); }

  // A cue matches one of the next this many cues of the capture.
  static constexpr size_t look_ahead = 32;
  // The cursor that finds cues reads at most this many of the port's events past the bytes
  // being played: about a minute of a line at full speed.
  static constexpr uint64_t scan_ahead = uint64_t{1} << 16;
  // A byte is handed to the wire this long before it is due to start, and no more waits on
  // the wire than this.
  static constexpr Micros send_ahead{50'000};

 private:
  enum class CueKind : uint8_t { byte, settings, modem_lines };
  struct Cue {
    CueKind kind = CueKind::byte;
    uint8_t byte = 0;
    bool dtr = false;
    bool rts = false;
    pc::LineSettings settings;
    Micros at{0};        // when the device saw it in the capture
    uint64_t bytes = 0;  // where its bytes start: the source's position just after it
    uint64_t index = 0;  // how many of the port's events came before it, itself included
    uint8_t mcr = 0;     // the modem control register once it was done
    bool operator==(const Cue& o) const;  // the same thing done, whenever
  };
  static Cue byte_cue(uint8_t byte, Micros at);
  static Cue settings_cue(const pc::LineSettings& settings, Micros at);
  static Cue modem_lines_cue(bool dtr, bool rts, Micros at);

  // The bytes of a cue that matched: they follow it in the capture up to the next cue, and
  // are sent at their offsets from `from` (capture time), counted from `base` (wire time).
  struct Run {
    uint64_t position = 0;
    uint64_t index = 0;
    uint8_t mcr = 0;
    Micros from{0};
    Micros base{0};
  };

  void observe(const Cue& seen);
  // Finds cues ahead, within the window.
  void scan();
  // Hands the wire the bytes due within send_ahead, and comes back for the rest.
  void pump();
  // The next byte of the run being played; false when the runs are played out.
  bool next_byte();

  std::shared_ptr<const capture::EventSource> source_;

  // The cursor ahead, and the line as it shows the capture there: the settings in force (for
  // the time a byte takes), the modem control register (a line starts with DTR and RTS off),
  // and the transmitter, which sends each byte after the one before it.
  std::unique_ptr<capture::EventCursor> scan_;
  uint64_t scan_index_ = 0;
  pc::LineSettings scan_line_;
  uint8_t scan_mcr_ = 0;
  Micros scan_tx_end_{0};
  std::deque<Cue> window_;  // the next cues, not yet matched or passed over

  // The cursor that plays, in the first of runs_.
  std::deque<Run> runs_;
  std::unique_ptr<capture::EventCursor> play_;
  uint64_t play_index_ = 0;
  uint8_t play_mcr_ = 0;
  bool have_byte_ = false;  // next_ holds the run's next byte, not yet sent
  capture::Event next_;
  // The pump's timer on the wire: one at a time, the latest one set.
  bool pump_pending_ = false;
  Micros pump_at_{0};
  uint64_t pump_generation_ = 0;

  size_t cues_read_ = 0;
  size_t matched_ = 0;
  size_t passed_over_ = 0;
  size_t unmatched_ = 0;
  size_t bytes_sent_ = 0;
};

}  // namespace devices
