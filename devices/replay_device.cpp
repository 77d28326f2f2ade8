#include "devices/replay_device.h"

#include <algorithm>
#include <utility>

namespace devices {

bool ReplayDevice::Cue::operator==(const Cue& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case CueKind::byte:
      return byte == o.byte;
    case CueKind::settings:
      return settings == o.settings;
    case CueKind::modem_lines:
      return dtr == o.dtr && rts == o.rts;
  }
  return false;
}

ReplayDevice::Cue ReplayDevice::byte_cue(uint8_t byte, Micros at) {
  Cue cue;
  cue.kind = CueKind::byte;
  cue.byte = byte;
  cue.at = at;
  return cue;
}

ReplayDevice::Cue ReplayDevice::settings_cue(const pc::LineSettings& settings, Micros at) {
  Cue cue;
  cue.kind = CueKind::settings;
  cue.settings = settings;
  cue.at = at;
  return cue;
}

ReplayDevice::Cue ReplayDevice::modem_lines_cue(bool dtr, bool rts, Micros at) {
  Cue cue;
  cue.kind = CueKind::modem_lines;
  cue.dtr = dtr;
  cue.rts = rts;
  cue.at = at;
  return cue;
}

ReplayDevice::ReplayDevice() : ReplayDevice(Settings{}) {}

ReplayDevice::ReplayDevice(Settings settings) {
  // The line as the capture shows it: the settings in force (for the time a byte takes), the
  // modem control register (a line starts with DTR and RTS off), and the transmitter, which
  // sends each byte after the one before it.
  pc::LineSettings line;
  uint8_t mcr = 0;
  Micros tx_end{0};
  auto add_cue = [&](Cue cue) {
    cue.first = cue.end = bytes_.size();
    cues_.push_back(cue);
  };
  for (const capture::Event& e : settings.events) {
    // Within the capture format's range, so that no sum of times below can overflow.
    const Micros at{std::clamp<int64_t>(e.time_us, 0, capture::max_time_us)};
    switch (e.kind) {
      case capture::Kind::settings:
        line = e.settings;
        add_cue(settings_cue(line, at));
        break;
      case capture::Kind::modem_control: {
        const auto now = static_cast<uint8_t>(e.value);
        // The far end hears DTR and RTS only, and only when one of them changes.
        if (((now ^ mcr) & (pc::mcr_dtr | pc::mcr_rts)) != 0) {
          add_cue(modem_lines_cue((now & pc::mcr_dtr) != 0, (now & pc::mcr_rts) != 0, at));
        }
        mcr = now;
        break;
      }
      case capture::Kind::tx:
        tx_end = std::max(at, tx_end) + Micros{line.char_time_us()};
        add_cue(byte_cue(static_cast<uint8_t>(e.value), tx_end));
        break;
      case capture::Kind::rx:
        bytes_.push_back({static_cast<uint8_t>(e.value), at});
        if (cues_.empty()) {
          lead_ = bytes_.size();
        } else {
          cues_.back().end = bytes_.size();
        }
        break;
      default:  // hook, release, IER and lost events tell the far end nothing
        break;
    }
  }
}

void ReplayDevice::connect(Wire& wire) {
  Device::connect(wire);
  play(0, lead_, Micros{0});
}

void ReplayDevice::line_settings_changed(const pc::LineSettings& settings) {
  observe(settings_cue(settings, Micros{0}));
}

void ReplayDevice::modem_lines_changed(bool dtr, bool rts) {
  observe(modem_lines_cue(dtr, rts, Micros{0}));
}

void ReplayDevice::received(uint8_t byte) {
  observe(byte_cue(byte, Micros{0}));
}

void ReplayDevice::observe(const Cue& seen) {
  if (wire_ == nullptr) return;
  const size_t last = std::min(cues_.size(), next_cue_ + look_ahead);
  for (size_t i = next_cue_; i < last; ++i) {
    if (!(cues_[i] == seen)) continue;
    passed_over_ += i - next_cue_;
    next_cue_ = i + 1;
    ++matched_;
    play(cues_[i].first, cues_[i].end, cues_[i].at);
    return;
  }
  ++unmatched_;
}

void ReplayDevice::play(size_t first, size_t end, Micros from) {
  const Micros now = wire_->now();
  // Each byte arrives at its offset from the cue: it starts one character time before. The
  // wire keeps them in order, and later ones after earlier ones.
  const Micros char_time{wire_->line_settings().char_time_us()};
  for (size_t i = first; i < end; ++i) {
    const Micros arrival = now + (bytes_[i].at - from);
    wire_->send(bytes_[i].value, std::max(now, arrival - char_time));
    ++bytes_sent_;
  }
}

}  // namespace devices
