// The capture reader over any text, and a replay of what it read.
//
// Text that reads as a capture is written out again and must read back as the same events
// (a name with control characters in it reads back as the escapes it was written as).
// Its session is then replayed: the keys are given as the replay's rules say while its
// received bytes are counted in, whatever the times (due times never go back, a key never
// waits a negative time); and each port's events drive the recorded device on a virtual
// line, the program doing what the capture says it did. Anything else aborts.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "devices/replay_device.h"
#include "platform/capture/format.h"
#include "platform/capture/replay.h"
#include "platform/stderr_line.h"
#include "sim/virtual_pc.h"

namespace {

class ManualFace : public capture::ReplayFace {
 public:
  int64_t now_us() override { return now; }
  void idle_until(int64_t deadline_us) override { now = std::max(now, deadline_us); }
  void drop_typed_keys() override {}
  int64_t now = 0;
};

void check(bool ok) {
  if (!ok) std::abort();
}

void replay_keys(const std::vector<capture::Event>& events) {
  ManualFace face;
  capture::Replay replay(events, face);
  int64_t last_due = INT64_MIN;
  auto give_due_keys = [&] {
    while (replay.keys_left() && replay.next_due() <= face.now) {
      const int64_t due = replay.next_due();
      check(due >= last_due);
      last_due = due;
      int64_t waited = -1;
      replay.take_key(face.now, waited);
      check(waited >= 0);
    }
  };
  // The bytes come as recorded, a little late; the keys in between as they fall due.
  for (const capture::Event& e : events) {
    if (e.port == capture::port_pc || e.kind != capture::Kind::rx) continue;
    face.now = std::max(face.now, std::min<int64_t>(e.time_us, capture::max_time_us) + 50);
    replay.byte_received();
    give_due_keys();
  }
  while (replay.keys_left()) {
    face.now = std::max(face.now, replay.next_due());
    give_due_keys();
  }
  check(replay.keys_given() == replay.keys());
}

void ignore(void*, uint8_t) {}

// The program does again what the port's events say, at their times (as far as a short run
// goes), with the recorded device on the far end.
void replay_port(const std::vector<capture::Event>& events) {
  sim::VirtualPc vpc;
  vpc.attach<devices::ReplayDevice>(pc::com1, {events});
  sim::VirtualLine& line = vpc.line(pc::com1);
  int64_t now = 0;
  for (const capture::Event& e : events) {
    // Up to a virtual minute in all, a second between two events at most.
    if (now > 60'000'000) break;
    const int64_t step = std::clamp<int64_t>(e.time_us - now, 0, 1'000'000);
    vpc.platform().clock.wait_ms(static_cast<uint32_t>(step / 1000));
    now += step;
    switch (e.kind) {
      case capture::Kind::settings:
        line.set_line_settings(e.settings);
        break;
      case capture::Kind::modem_control:
        line.set_modem_control(static_cast<uint8_t>(e.value));
        break;
      case capture::Kind::interrupt_enable:
        line.set_interrupt_enable(static_cast<uint8_t>(e.value));
        break;
      case capture::Kind::hook:
        line.hook(ignore, nullptr);
        break;
      case capture::Kind::release:
        line.release();
        break;
      case capture::Kind::tx:
        line.transmit(static_cast<uint8_t>(e.value));
        break;
      default:
        break;
    }
  }
  vpc.platform().clock.wait_ms(1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const capture::Parsed parsed = capture::parse(text);
  if (!parsed.ok()) return 0;

  std::string again = capture::header(parsed.version);
  for (const capture::Event& e : parsed.events) again += capture::format(e) + '\n';
  const capture::Parsed back = capture::parse(again);
  std::vector<capture::Event> written = parsed.events;
  for (capture::Event& e : written)
    if (e.kind == capture::Kind::program || e.kind == capture::Kind::started ||
        e.kind == capture::Kind::video)
      e.text = pc::printable(e.text);
  check(back.ok() && back.events == written);

  replay_keys(parsed.events);
  for (int port = 0; port < 2; ++port) {
    std::vector<capture::Event> events;
    for (const capture::Event& e : parsed.events)
      if (e.port == port) events.push_back(e);
    if (!events.empty()) replay_port(events);
  }
  return 0;
}
