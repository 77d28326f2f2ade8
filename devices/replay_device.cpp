#include "devices/replay_device.h"

#include <algorithm>
#include <utility>

namespace devices {

namespace {

// Within the capture format's range, so that no sum of times below can overflow.
Micros capture_time(int64_t time_us) {
  return Micros{std::clamp<int64_t>(time_us, 0, capture::max_time_us)};
}

}  // namespace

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

ReplayDevice::ReplayDevice(Settings settings)
    : ReplayDevice(std::make_shared<capture::HeldEvents>(std::move(settings.events))) {}

ReplayDevice::ReplayDevice(std::shared_ptr<const capture::EventSource> source)
    : source_(std::move(source)), scan_(source_->at(0)) {}

ReplayDevice::~ReplayDevice() = default;

void ReplayDevice::connect(Wire& wire) {
  Device::connect(wire);
  // The bytes before the first cue, at their times from now.
  runs_.push_back(Run{0, 0, 0, Micros{0}, wire.now()});
  scan();
  pump();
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
  scan();
  for (size_t i = 0; i < window_.size(); ++i) {
    if (!(window_[i] == seen)) continue;
    passed_over_ += i;
    ++matched_;
    const Cue cue = window_[i];
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(i + 1));
    runs_.push_back(Run{cue.bytes, cue.index, cue.mcr, cue.at, wire_->now()});
    pump();
    return;
  }
  ++unmatched_;
}

void ReplayDevice::scan() {
  // How far the bytes being played (or, with none, the next cue) have come.
  const uint64_t mark = !runs_.empty()     ? (play_ ? play_index_ : runs_.front().index)
                        : !window_.empty() ? window_.front().index
                                           : scan_index_;
  while (scan_ && window_.size() < look_ahead && scan_index_ < mark + scan_ahead) {
    capture::Event e;
    if (!scan_->next(e)) {
      scan_.reset();
      break;
    }
    ++scan_index_;
    const Micros at = capture_time(e.time_us);
    Cue cue;
    switch (e.kind) {
      case capture::Kind::settings:
        scan_line_ = e.settings;
        cue = settings_cue(scan_line_, at);
        break;
      case capture::Kind::modem_control: {
        const auto now = static_cast<uint8_t>(e.value);
        const bool changed = ((now ^ scan_mcr_) & (pc::mcr_dtr | pc::mcr_rts)) != 0;
        scan_mcr_ = now;
        // The far end hears DTR and RTS only, and only when one of them changes.
        if (!changed) continue;
        cue = modem_lines_cue((now & pc::mcr_dtr) != 0, (now & pc::mcr_rts) != 0, at);
        break;
      }
      case capture::Kind::tx:
        scan_tx_end_ = std::max(at, scan_tx_end_) + Micros{scan_line_.char_time_us()};
        cue = byte_cue(static_cast<uint8_t>(e.value), scan_tx_end_);
        break;
      default:  // rx is played by the other cursor; hook, release, IER and lost tell nothing
        continue;
    }
    cue.bytes = scan_->position();
    cue.index = scan_index_;
    cue.mcr = scan_mcr_;
    window_.push_back(cue);
    ++cues_read_;
  }
}

bool ReplayDevice::next_byte() {
  while (!have_byte_) {
    if (runs_.empty()) return false;
    if (!play_) {
      const Run& run = runs_.front();
      play_ = source_->at(run.position);
      play_index_ = run.index;
      play_mcr_ = run.mcr;
    }
    bool end = !play_->next(next_);
    if (!end) {
      ++play_index_;
      switch (next_.kind) {
        case capture::Kind::rx:
          have_byte_ = true;
          break;
        case capture::Kind::tx:
        case capture::Kind::settings:
          end = true;  // the next cue: its bytes are its own
          break;
        case capture::Kind::modem_control:
          if (((next_.value ^ play_mcr_) & (pc::mcr_dtr | pc::mcr_rts)) != 0) {
            end = true;
          } else {
            play_mcr_ = static_cast<uint8_t>(next_.value);
          }
          break;
        default:
          break;
      }
    }
    if (end) {
      runs_.pop_front();
      play_.reset();
    }
  }
  return true;
}

void ReplayDevice::pump() {
  const Micros now = wire_->now();
  const Micros horizon = now + send_ahead;
  Micros back_at = Micros::max();
  while (next_byte()) {
    const Run& run = runs_.front();
    // Each byte arrives at its offset from the cue: it starts one character time before. The
    // wire keeps them in order, and later ones after earlier ones.
    const Micros arrival = run.base + (capture_time(next_.time_us) - run.from);
    const Micros start = std::max(now, arrival - Micros{wire_->line_settings().char_time_us()});
    if (start > horizon) {
      back_at = start - send_ahead / 2;
      break;
    }
    const Micros queued = wire_->send_queue_end();
    if (queued > horizon) {
      back_at = queued - send_ahead / 2;
      break;
    }
    wire_->send(static_cast<uint8_t>(next_.value), start);
    have_byte_ = false;
    ++bytes_sent_;
  }
  scan();
  if (back_at == Micros::max()) return;
  // One timer at a time: a later one stays, an earlier one takes its place.
  if (pump_pending_ && pump_at_ <= back_at) return;
  pump_pending_ = true;
  pump_at_ = back_at;
  const uint64_t generation = ++pump_generation_;
  // Half the time left before the bytes are due is to spare: a wire that wakes for the bytes
  // it hands over meanwhile may pump then.
  wire_->call_within(back_at, send_ahead / 4, [this, generation] {
    if (generation != pump_generation_) return;
    pump_pending_ = false;
    pump();
  });
}

}  // namespace devices
