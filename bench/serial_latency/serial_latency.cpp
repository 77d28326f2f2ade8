// How long a byte takes from a pseudo-terminal's master to the receive handler of a tty line
// on its slave: the reader thread's wake-up, read and hand-over under the interrupt lock.
// Prints the median and the 99th percentile over a run of single bytes.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "host/serial/interrupts.h"
#include "host/serial/serial_tty.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Arrivals {
  std::atomic<int> count{0};
  Clock::time_point last;
  static void handler(void* context, uint8_t) {
    auto* self = static_cast<Arrivals*>(context);
    self->last = Clock::now();
    self->count.fetch_add(1, std::memory_order_release);
    self->count.notify_one();
  }
};

}  // namespace

int main() {
  constexpr int bytes = 2000;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
  host::HostInterruptLock interrupts;
  std::string error;
  auto line = host::TtySerialLine::open(ptsname(master), interrupts, nullptr, {}, &error);
  if (!line) {
    std::fprintf(stderr, "serial_latency: %s\n", error.c_str());
    return 1;
  }
  line->set_line_settings(pc::line_settings_from_bios(pc::bios_9600_8n1));
  line->set_interrupt_enable(pc::ier_received_data);
  line->set_modem_control(pc::mcr_out2);
  Arrivals arrivals;
  line->hook(&Arrivals::handler, &arrivals);

  std::vector<double> latency_us;
  latency_us.reserve(bytes);
  for (int i = 0; i < bytes; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i);
    const Clock::time_point written = Clock::now();
    if (write(master, &byte, 1) != 1) return 1;
    for (int seen = i; seen == i; seen = arrivals.count.load(std::memory_order_acquire)) {
      arrivals.count.wait(seen, std::memory_order_acquire);
    }
    latency_us.push_back(
        std::chrono::duration<double, std::micro>(arrivals.last - written).count());
  }
  std::sort(latency_us.begin(), latency_us.end());
  std::printf(
      "serial_latency: pty master to receive handler, %d bytes: median %.1f us, p99 %.1f us\n",
      bytes, latency_us[bytes / 2], latency_us[bytes * 99 / 100]);
  line.reset();
  close(master);
  return 0;
}
