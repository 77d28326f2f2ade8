#include "platform/capture/replay.h"

#include <algorithm>
#include <limits>

namespace capture {

namespace {

// Times from a file may be anything up to the largest int64_t: sums stop there.
int64_t plus(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

int64_t minus(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return difference;
}

int16_t as_tolerance(int32_t value) {
  // What a four-character field of ts.def can hold.
  return static_cast<int16_t>(std::clamp(value, -999, 9999));
}

constexpr uint8_t key_esc = 0x1B;

}  // namespace

ReplayPlan::ReplayPlan() : recent_(recent_bytes, 0) {}

void ReplayPlan::add(const Event& e) {
  if (e.port < port_pc) {
    has_port_[e.port] = true;
    if (e.kind != Kind::rx) return;
    // A byte written after keys that came before it in the recording: they did not wait for
    // it. A byte before a key in time counts for the key, wherever the line stands.
    for (size_t i = keys_.size(); i > 0 && keys_[i - 1].at >= e.time_us; --i) {
      ++keys_[i - 1].bytes;
      keys_[i - 1].gate_at = std::max(keys_[i - 1].gate_at, e.time_us);
    }
    ++received_;
    recent_[recent_next_] = e.time_us;
    recent_next_ = (recent_next_ + 1) % recent_bytes;
    return;
  }
  switch (e.kind) {
    case Kind::program:
      if (program_.empty()) program_ = e.text;
      break;
    case Kind::video:
      if (!adapter_) adapter_ = e.text == "hercules" ? pc::Adapter::hercules : pc::Adapter::vga;
      break;
    case Kind::calibration:
      if (!calibration_) calibration_ = calibration_of(e);
      break;
    // Of the panel, the last one said counts, as it does for touchreport.
    case Kind::panel:
      panel_.size = e.text;
      break;
    case Kind::serial:
      panel_.serial = e.text;
      break;
    case Kind::operator_name:
      panel_.operator_name = e.text;
      break;
    case Kind::note:
      panel_.note = e.text;
      break;
    case Kind::tolerances:
      if (tolerances_seen_) break;
      tolerances_seen_ = true;
      tolerances_ = {as_tolerance(e.h_tolerance), as_tolerance(e.v_tolerance),
                     key_before_tolerances_};
      break;
    case Kind::key: {
      if (!tolerances_seen_) key_before_tolerances_ = true;
      ReplayPlan::Key key{static_cast<uint8_t>(e.value), e.time_us, received_, 0};
      // The bytes written before this key that came after it (the latest ones) are not its.
      const size_t held = static_cast<size_t>(std::min<uint64_t>(received_, recent_bytes));
      size_t i = 0;
      for (; i < held; ++i) {
        const int64_t t = recent_[(recent_next_ + recent_bytes - 1 - i) % recent_bytes];
        if (t <= key.at) {
          key.gate_at = t;
          break;
        }
        --key.bytes;
      }
      keys_.push_back(key);
      break;
    }
    default:
      break;
  }
}

namespace {

ReplayPlan plan_of(const std::vector<Event>& events) {
  ReplayPlan plan;
  for (const Event& e : events) plan.add(e);
  return plan;
}

}  // namespace

Replay::Replay(const std::vector<Event>& events, ReplayFace& face) : Replay(plan_of(events), face) {
  for (const Event& e : events)
    if (e.port < port_pc) ports_[e.port].push_back(e);
}

Replay::Replay(ReplayPlan plan, ReplayFace& face)
    : face_(face),
      start_(face.now_us()),
      adapter_(plan.adapter_),
      tolerances_(plan.tolerances_),
      calibration_(plan.calibration_),
      program_(std::move(plan.program_)),
      panel_(std::move(plan.panel_)) {
  std::vector<uint64_t> counts;
  for (const ReplayPlan::Key& k : plan.keys_) {
    keys_.push_back({k.byte, k.at, no_gate, k.gate_at});
    counts.push_back(k.bytes);
  }
  plan.keys_.clear();
  plan.keys_.shrink_to_fit();

  // The Esc that ended the session: a last key that is Esc and not the scan code of an
  // extended key.
  bool last_is_single = false;
  for (size_t i = 0; i < keys_.size(); ++i) {
    last_is_single = true;
    if (keys_[i].byte == 0 && i + 1 < keys_.size()) {
      ++i;
      last_is_single = false;
    }
  }
  if (last_is_single && keys_.back().byte == key_esc) {
    keys_.pop_back();
    counts.pop_back();
  }

  // Each key waits for the bytes received up to its time.
  for (uint64_t count : counts)
    if (count > 0) gates_.push_back(count);
  std::sort(gates_.begin(), gates_.end());
  gates_.erase(std::unique(gates_.begin(), gates_.end()), gates_.end());
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (counts[i] == 0) continue;
    keys_[i].gate = static_cast<size_t>(std::lower_bound(gates_.begin(), gates_.end(), counts[i]) -
                                        gates_.begin());
  }
  gate_reached_ = std::make_unique<std::atomic<int64_t>[]>(gates_.size());
  for (size_t i = 0; i < gates_.size(); ++i) gate_reached_[i].store(unset);
}

void Replay::byte_received() {
  const uint64_t count = received_.fetch_add(1, std::memory_order_acq_rel) + 1;
  size_t gate = next_gate_.load(std::memory_order_acquire);
  if (gate >= gates_.size() || gates_[gate] > count) return;
  const int64_t now = face_.now_us();
  for (; gate < gates_.size() && gates_[gate] <= count; ++gate) {
    // Unless a key has given up waiting for these bytes already, or another byte was first.
    int64_t expected = unset;
    gate_reached_[gate].compare_exchange_strong(expected, now, std::memory_order_acq_rel);
  }
  size_t seen = next_gate_.load(std::memory_order_acquire);
  while (seen < gate && !next_gate_.compare_exchange_weak(seen, gate, std::memory_order_acq_rel)) {
  }
}

int64_t Replay::next_due() const {
  const Key& key = keys_[next_key_];
  // Not sooner after the key before it, or after the start, than it came then.
  const int64_t paced = next_key_ == 0
                            ? plus(start_, std::max<int64_t>(0, key.at))
                            : plus(last_due_, std::max<int64_t>(0, minus(key.at, last_at_)));
  if (key.gate == no_gate) return paced;
  const int64_t reached = gate_reached_[key.gate].load(std::memory_order_acquire);
  if (reached == unset) return plus(paced, hold_limit_us);
  return std::max(paced, plus(reached, minus(key.at, key.gate_at)));
}

uint8_t Replay::take_key(int64_t now, int64_t& waited) {
  const int64_t due = next_due();
  const Key& key = keys_[next_key_++];
  // Given up waiting for its bytes: the keys after it that wait for no more than these do
  // not wait for them again.
  if (key.gate != no_gate) {
    int64_t expected = unset;
    gate_reached_[key.gate].compare_exchange_strong(
        expected, minus(due, minus(key.at, key.gate_at)), std::memory_order_acq_rel);
  }
  waited = std::max<int64_t>(0, minus(now, due));
  last_due_ = due;
  last_at_ = key.at;
  return key.byte;
}

// --- ReplayLine ---

int ReplayLine::receive() {
  const int byte = inner_.receive();
  if (byte >= 0) replay_.byte_received();
  return byte;
}

void ReplayLine::hook(pc::ReceiveHandler handler, void* context) {
  // A second hook without a release: the inner line stops delivering while the handler
  // changes. Hooking discards what waits either way.
  if (hooked_) inner_.release();
  handler_ = handler;
  context_ = context;
  hooked_ = handler != nullptr;
  inner_.hook(handler != nullptr ? trampoline : nullptr, handler != nullptr ? this : nullptr);
}

void ReplayLine::release() {
  inner_.release();
  hooked_ = false;
}

void ReplayLine::trampoline(void* self, uint8_t byte) {
  auto& line = *static_cast<ReplayLine*>(self);
  line.replay_.byte_received();
  line.handler_(line.context_, byte);
}

// --- ReplayConsole ---

bool ReplayConsole::key_waiting() {
  const bool live = live_.key_waiting();
  if (!replay_.keys_left()) return live;
  if (live) replay_.face().drop_typed_keys();
  return live_.quit_requested() || replay_.next_due() <= replay_.face().now_us();
}

int ReplayConsole::next_key(bool echo) {
  ReplayFace& face = replay_.face();
  for (;;) {
    if (!replay_.keys_left()) {
      replayed_last_ = false;
      return echo ? live_.read_key_echo() : live_.read_key();
    }
    if (live_.quit_requested()) return pc::key_quit;
    face.drop_typed_keys();
    const int64_t now = face.now_us();
    const int64_t due = replay_.next_due();
    if (due <= now) {
      const uint8_t key = replay_.take_key(now, waited_);
      replayed_last_ = true;
      // As the console shows a key read with echo; the 00h of an extended key shows nothing.
      if (echo && key != 0) {
        const char ch = static_cast<char>(key);
        live_.write(std::string_view(&ch, 1));
      }
      return key;
    }
    // A byte that arrives may bring the key's time forward: the wait ends with it.
    face.idle_until(due);
  }
}

int64_t ReplayConsole::key_waited_us() {
  return replayed_last_ ? waited_ : live_.key_waited_us();
}

void ReplayConsole::idle(uint32_t timeout_ms) {
  if (!replay_.keys_left()) {
    live_.idle(timeout_ms);
    return;
  }
  ReplayFace& face = replay_.face();
  face.drop_typed_keys();
  const int64_t now = face.now_us();
  const int64_t due = replay_.next_due();
  if (live_.quit_requested() || due <= now) return;
  face.idle_until(std::min(due, plus(now, int64_t{timeout_ms} * 1000)));
}

}  // namespace capture
