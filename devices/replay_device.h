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

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/wire.h"
#include "platform/capture/format.h"

namespace devices {

class ReplayDevice : public Device {
 public:
  struct Settings {
    std::vector<capture::Event> events;  // one port's (capture::events_for_port)
  };

  ReplayDevice();
  explicit ReplayDevice(Settings settings);

  void connect(Wire& wire) override;
  void line_settings_changed(const pc::LineSettings& settings) override;
  void modem_lines_changed(bool dtr, bool rts) override;
  void received(uint8_t byte) override;

  // --- inspection ---
  size_t cues() const { return cues_.size(); }
  size_t cues_matched() const { return matched_; }
  size_t cues_passed_over() const { return passed_over_; }
  // What the program did that matched no cue.
  size_t unmatched() const { return unmatched_; }
  size_t bytes_sent() const { return bytes_sent_; }

  // A cue matches one of the next this many cues of the capture.
  static constexpr size_t look_ahead = 32;

 private:
  enum class CueKind : uint8_t { byte, settings, modem_lines };
  struct Cue {
    CueKind kind = CueKind::byte;
    uint8_t byte = 0;
    bool dtr = false;
    bool rts = false;
    pc::LineSettings settings;
    Micros at{0};      // when the device saw it in the capture
    size_t first = 0;  // its bytes: bytes_[first, end)
    size_t end = 0;
    bool operator==(const Cue& o) const;  // the same thing done, whenever
  };
  static Cue byte_cue(uint8_t byte, Micros at);
  static Cue settings_cue(const pc::LineSettings& settings, Micros at);
  static Cue modem_lines_cue(bool dtr, bool rts, Micros at);
  struct Byte {
    uint8_t value = 0;
    Micros at{0};  // when it arrived in the capture
  };

  void observe(const Cue& seen);
  // Sends bytes_[first, end) at their offsets from `from` (capture time), counted from now.
  void play(size_t first, size_t end, Micros from);

  std::vector<Cue> cues_;
  std::vector<Byte> bytes_;
  size_t lead_ = 0;  // bytes_[0, lead_) came before the first cue
  size_t next_cue_ = 0;
  size_t matched_ = 0;
  size_t passed_over_ = 0;
  size_t unmatched_ = 0;
  size_t bytes_sent_ = 0;
};

}  // namespace devices
