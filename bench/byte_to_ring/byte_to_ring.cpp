// How long a byte takes from a pseudo-terminal's far end into touchtest's receive ring: the
// port table opens the slave as COM1, touchtest's own driver hooks it (port_open at 9600 8N1,
// receive_interrupt as the handler), and the far end writes single bytes. The arrival is
// timed by the line's wake-up call, which the reader thread makes right after it has handed
// the bytes to the handler, so the handler itself runs as it always does. Prints the median
// and the 99th percentile.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "controller/serial_port.h"
#include "host/serial/port_table.h"
#include "host/window/window_screen.h"
#include "touchtest/touchtest.h"

namespace {

using Clock = std::chrono::steady_clock;

// Written by the reader thread after each delivery, read by the main thread.
std::atomic<int> deliveries{0};
std::atomic<int64_t> arrived_ns{0};

}  // namespace

int main() {
  constexpr int bytes = 5000;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
  // No ports of its own: COM1 is the one opened below.
  setenv("PC_COM1", "", 1);
  setenv("PC_COM2", "", 1);
  host::WindowPc machine;
  pc::Pc& pc = machine.pc();
  auto com1 =
      host::open_port(0, {host::PortEntry::Kind::device, ptsname(master)}, pc.interrupts, [] {
        arrived_ns.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        deliveries.fetch_add(1, std::memory_order_release);
        deliveries.notify_one();
      });
  if (!com1->present()) return 1;
  pc.com[0] = com1.get();

  auto t = std::make_unique<touchtest::Touchtest>(pc);
  controller::port_open(*t, pc::com1, pc::bios_9600_8n1);

  std::vector<double> latency_us;
  latency_us.reserve(bytes);
  int lost = 0;
  for (int i = 0; i < bytes; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i);
    const int before = deliveries.load(std::memory_order_acquire);
    const Clock::time_point written = Clock::now();
    if (write(master, &byte, 1) != 1) return 1;
    for (int seen = before; seen == before; seen = deliveries.load(std::memory_order_acquire))
      deliveries.wait(seen, std::memory_order_acquire);
    const Clock::time_point arrived{Clock::duration{arrived_ns.load(std::memory_order_relaxed)}};
    latency_us.push_back(std::chrono::duration<double, std::micro>(arrived - written).count());
    if (controller::ring_get(*t) != byte) ++lost;
  }
  controller::port_close(*t);
  pc.com[0] = nullptr;
  com1.reset();
  close(master);

  std::sort(latency_us.begin(), latency_us.end());
  std::printf(
      "byte_to_ring: pty far end to touchtest's receive ring, %d bytes at 9600 8N1: median "
      "%.1f us, p99 %.1f us, max %.1f us%s\n",
      bytes, latency_us[bytes / 2], latency_us[bytes * 99 / 100], latency_us.back(),
      lost ? " (bytes missing from the ring!)" : "");
  return lost ? 1 : 0;
}
