// Decoder throughput on one core: a realistic stream (touch strokes, relative moves, noise
// between messages) goes into the ring through the receive interrupt and is drained by
// read_report, as the test loop drains it. Every byte taken goes through the interrupt lock:
// with the virtual PC's, with the host's (which the real program pays), with a spin lock of one
// atomic exchange (the host's as it was), and with one that does nothing, which leaves the
// cost of the ring and the decoder alone (the bare ring).
//
// Each runs five times, in a random order among the others, and the last line says the
// throughput through the host's lock as a share of the bare ring's, of the medians: that ratio
// is the figure, since the machine moves both alike.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller/report_decoder.h"
#include "controller/serial_port.h"
#include "devices/touch_controller.h"
#include "host/serial/interrupts.h"
#include "sim/virtual_pc.h"
#include "touchtest/screen/layout.h"

namespace {

using devices::TouchController;

// About 4000 bytes, so that the whole stream fits in the ring: strokes of sample reports with
// their release, a relative move now and then, and a noise byte between some messages.
std::vector<uint8_t> traffic() {
  std::vector<uint8_t> bytes;
  auto append = [&bytes](const std::vector<uint8_t>& message) {
    bytes.insert(bytes.end(), message.begin(), message.end());
  };
  uint32_t noise = 1;
  for (int stroke = 0; bytes.size() < 3900; ++stroke) {
    for (int i = 0; i < 20; ++i) {
      append(TouchController::absolute_report(0xC2, 100 + 7 * i, 300 + stroke));
      if (i % 5 == 0) append(TouchController::relative_report(i - 10, 10 - i));
      noise = noise * 1103515245 + 12345;
      if (i % 7 == 0) bytes.push_back(static_cast<uint8_t>((noise >> 16) % 0x40));
    }
    append(TouchController::absolute_report(0xC0, 240, 300 + stroke));
  }
  return bytes;
}

enum class Lock { virtual_pc, host, exchange, none };

struct NoLock final : pc::InterruptLock {
  void disable() override {}
  void enable() override {}
};

// A spin lock of one atomic exchange to take and a store to give back: the host's lock as it
// was, when the program paid as much as the interrupts.
struct ExchangeLock final : pc::InterruptLock {
  void disable() override {
    while (held.exchange(true, std::memory_order_acquire)) {
    }
  }
  void enable() override { held.store(false, std::memory_order_release); }
  std::atomic<bool> held{false};
};

template <Lock lock>
void BM_DecodeStream(benchmark::State& state) {
  sim::VirtualPc vpc;
  // Each ring_get moves virtual time by the cost of the interrupt lock: keep the run far from
  // the time limit.
  vpc.set_time_limit(sim::Time{int64_t{1} << 60});
  host::HostInterruptLock host_lock;
  ExchangeLock exchange_lock;
  NoLock no_lock;
  pc::Pc& sim_pc = vpc.platform();
  pc::InterruptLock& interrupts = lock == Lock::virtual_pc ? sim_pc.interrupts
                                  : lock == Lock::host ? static_cast<pc::InterruptLock&>(host_lock)
                                  : lock == Lock::exchange
                                      ? static_cast<pc::InterruptLock&>(exchange_lock)
                                      : no_lock;
  pc::Pc machine{
      {sim_pc.com[0], sim_pc.com[1]}, interrupts, sim_pc.clock, sim_pc.console, sim_pc.video};
  auto t = std::make_unique<touchtest::Touchtest>(machine);
  touchtest::setup_screen(*t);
  const std::vector<uint8_t> bytes = traffic();
  const controller::ReceiveRing& ring = t->port.ring;
  int16_t x = 0;
  int16_t y = 0;
  int64_t reports = 0;
  for (auto _ : state) {
    for (uint8_t b : bytes) controller::receive_interrupt(t.get(), b);
    // Nothing else feeds the ring here, so its indices are read without the lock.
    while (ring.ring_head != ring.ring_tail) {
      reports += controller::read_report(*t, x, y) != controller::report_none;
    }
  }
  // The count is the benchmark's result, so the decoding cannot be left out. (Passed to
  // DoNotOptimize as an lvalue, it came back as garbage from GCC 12's link-time optimisation.)
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.counters["reports"] =
      benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeStream<Lock::virtual_pc>)->Name("decode/virtual_pc_lock")->Repetitions(5);
BENCHMARK(BM_DecodeStream<Lock::host>)->Name("decode/host_lock")->Repetitions(5);
BENCHMARK(BM_DecodeStream<Lock::exchange>)->Name("decode/exchange_lock")->Repetitions(5);
BENCHMARK(BM_DecodeStream<Lock::none>)->Name("decode/no_lock")->Repetitions(5);

// The console's report, and each repetition's bytes a second kept by benchmark.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  RateReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      if (const auto it = run.counters.find("bytes_per_second"); it != run.counters.end())
        rates_[run.run_name.function_name].push_back(it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) const {
    const auto it = rates_.find(name);
    if (it == rates_.end() || it->second.empty()) return 0;
    std::vector<double> rates = it->second;
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // The repetitions in a random order, so that a change in the machine's load meets each
  // lock alike.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double host = reporter.median("decode/host_lock");
  const double bare = reporter.median("decode/no_lock");
  const double sim = reporter.median("decode/virtual_pc_lock");
  const double exchange = reporter.median("decode/exchange_lock");
  if (host > 0 && bare > 0) {
    std::printf(
        "decoder: medians of five, MB/s: through the host's lock %.0f, the virtual PC's %.0f, an "
        "exchange spin lock %.0f, the bare ring %.0f; the host's lock at %.2f of the bare ring "
        "(target 0.5), the exchange at %.2f\n",
        host / 1e6, sim / 1e6, exchange / 1e6, bare / 1e6, host / bare, exchange / bare);
  }
  return 0;
}
