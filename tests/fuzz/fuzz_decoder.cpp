// The report decoder over arbitrary byte streams.
//
// Input: byte 0 chooses the screen (bit 0: free drawing) and how many bytes reach the ring
// before it is drained (bits 1 to 6, plus 1); bytes 1 and 2 place the ring's indices, so that
// wrapping from 4999 to 0 is reached; the rest is the stream. Each chunk goes into the ring
// through the receive interrupt and read_report is called until the ring is empty.
//
// Checked after every call: report_count within 0 to 4, a known kind, X and Y of a complete
// absolute report within 0 to 4095, both ring indices within the ring, no byte dropped. A clear
// command is counted where the decoder hands it on, not carried out on the screen.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "controller/report_decoder.h"
#include "controller/serial_port.h"
#include "sim/virtual_pc.h"
#include "touchtest/screen/layout.h"

namespace {

using controller::ReportKind;
using touchtest::Touchtest;

void fail(const char* what, long value) {
  std::fprintf(stderr, "decoder invariant broken: %s (%ld)\n", what, value);
  std::abort();
}

constexpr size_t max_input = 512;

bool known_kind(ReportKind kind) {
  return kind == controller::report_none || kind == controller::report_reply ||
         kind == controller::report_relative || (kind >= 0xC0 && kind <= 0xCE);
}

// A clear command in the stream, seen by the decoder. touchtest repaints the drawing area there
// (a quarter of a million pixels, most of a run's time when it was done here); what the
// decoder does next does not depend on it, and the repaint has tests of its own.
uint64_t clear_commands = 0;
void count_clear_command(controller::Link&) {
  ++clear_commands;
}

// One virtual PC with the test screen set up, kept for the whole process: the decoder's
// results do not depend on what the screen shows.
struct Bench {
  // A clock read costs a millisecond of virtual time, so that the wait for a relative report's
  // missing bytes ends after a few dozen polls instead of thousands.
  sim::VirtualPc vpc{pc::Adapter::hercules, sim::Costs{.clock_read = sim::Time{1000}}};
  Touchtest t{vpc.platform()};
  Bench() {
    // The waits for a relative report's further bytes move virtual time on; the run must
    // never reach the time limit, which would end it.
    vpc.set_time_limit(sim::Time{int64_t{1} << 60});
    touchtest::setup_screen(t);
    t.on_clear = count_clear_command;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench& bench = *new Bench;
  // A few hundred bytes hold every sequence of reports worth trying and keep each input cheap.
  size = std::min(size, max_input);
  Touchtest& t = bench.t;
  const uint8_t flags = size > 0 ? data[0] : 0;
  const int start = size > 2 ? (data[1] << 8 | data[2]) % controller::ring_size : 0;
  const size_t skip = size > 2 ? 3 : size;
  const size_t chunk = 1 + ((flags >> 1) & 0x3F);

  t.decoder = {};
  t.free.full_screen = flags & 1;
  t.port.ring.ring_head = static_cast<int16_t>(start);
  t.port.ring.ring_tail = static_cast<int16_t>(start);

  for (size_t at = skip; at < size; at += chunk) {
    for (size_t i = at; i < at + chunk && i < size; ++i) controller::receive_interrupt(&t, data[i]);
    while (!controller::ring_empty(t)) {
      int16_t x = -1;
      int16_t y = -1;
      const ReportKind kind = controller::read_report(t, x, y);
      if (!known_kind(kind)) fail("kind", kind);
      if (t.decoder.report_count < 0 || t.decoder.report_count > 4)
        fail("report_count", t.decoder.report_count);
      const bool absolute = kind == controller::report_reply || kind >= 0xC0;
      if (absolute && (x < 0 || x > 4095)) fail("x", x);
      if (absolute && (y < 0 || y > 4095)) fail("y", y);
      if (!absolute && (x != -1 || y != -1)) fail("x or y written without a report", kind);
      const auto& ring = t.port.ring;
      if (ring.ring_head < 0 || ring.ring_head >= controller::ring_size)
        fail("ring_head", ring.ring_head);
      if (ring.ring_tail < 0 || ring.ring_tail >= controller::ring_size)
        fail("ring_tail", ring.ring_tail);
    }
  }
  if (t.port.dropped != 0) fail("bytes dropped from a ring with room", t.port.dropped);
  return 0;
}
