// The virtual clock and console: keyboard scripts, idle, the time limit, the BIOS tick count
// and its hook, busy loops, and runs that repeat exactly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/test_devices.h"

namespace {

using namespace std::chrono_literals;
using sim_test::Handed;
using sim_test::RecordingDevice;

TEST(Keyboard, KeysComeAtTheirTimesAndIdleJumpsToTheNextInput) {
  sim::VirtualPc vpc;
  auto& dev = vpc.attach<RecordingDevice>(pc::com1);
  auto& console = vpc.platform().console;
  auto& line = vpc.platform().port(pc::com1);
  Handed handed{&vpc};
  sim_test::open_port(line, handed, pc::line_settings_from_bios(pc::bios_9600_8n1));
  vpc.keyboard.type_at(7ms, "c").type_at(5ms, "ab").extended_at(9ms, 0x52);
  dev.wire().send('!', 20ms);

  EXPECT_FALSE(console.key_waiting());  // costs 10 us
  console.idle(1000);
  EXPECT_EQ(vpc.now(), 5ms);  // the first key, long before the timeout
  EXPECT_TRUE(console.key_waiting());
  EXPECT_EQ(console.read_key(), 'a');
  console.idle(1000);  // a key waits: returns at once
  EXPECT_EQ(vpc.now(), 5010us);
  EXPECT_EQ(console.read_key(), 'b');
  EXPECT_EQ(console.read_key(), 'c');  // waits for it
  EXPECT_EQ(vpc.now(), 7ms);
  EXPECT_EQ(console.read_key(), 0);
  EXPECT_EQ(console.read_key(), 0x52);
  EXPECT_EQ(vpc.now(), 9ms);
  console.idle(3);  // nothing comes: the whole timeout
  EXPECT_EQ(vpc.now(), 12ms);
  console.idle(1000);  // a received byte ends it
  EXPECT_EQ(vpc.now(), 20ms + 1042us);
  EXPECT_EQ(handed.bytes.size(), 1u);
  EXPECT_FALSE(console.quit_requested());
}

TEST(Keyboard, EchoAndWritesGoToConsoleOutput) {
  sim::VirtualPc vpc;
  auto& console = vpc.platform().console;
  vpc.keyboard.type_at(1ms, "x").extended_at(2ms, 0x48);
  console.write("\r\nDetecting...COM1");
  EXPECT_EQ(console.read_key_echo(), 'x');
  EXPECT_EQ(console.read_key_echo(), 0);  // the lead byte of an extended key is not shown
  EXPECT_EQ(console.read_key_echo(), 0x48);
  EXPECT_EQ(vpc.console_output(), "\r\nDetecting...COM1xH");
}

TEST(TimeLimit, ProgramIsAskedToEndAtTheLimitOrAtQuit) {
  struct Row {
    const char* name;
    sim::Time limit;
    sim::Time quit_at;  // 0: none
    sim::Time ends_at;
    bool hit_limit;
  };
  const Row rows[] = {
      {"default limit", 0us, 0us, 1h, true},
      {"own limit", 2s, 0us, 2s, true},
      {"quit before the limit", 2s, 1s, 1s, false},
      {"limit before quit", 2s, 3s, 2s, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::VirtualPc vpc;
    auto& console = vpc.platform().console;
    if (row.limit > 0us) vpc.set_time_limit(row.limit);
    if (row.quit_at > 0us) vpc.keyboard.quit_at(row.quit_at);
    vpc.keyboard.type_at(row.ends_at + 1ms, "k");  // too late: never read
    EXPECT_EQ(console.read_key(), pc::key_quit);
    EXPECT_EQ(vpc.now(), row.ends_at);
    EXPECT_EQ(vpc.hit_time_limit(), row.hit_limit);
    EXPECT_TRUE(console.quit_requested());
    vpc.platform().clock.wait_ms(10);
    EXPECT_TRUE(console.key_waiting());
    EXPECT_EQ(console.read_key(), pc::key_quit);
  }
}

TEST(TimeLimit, PollingLoopSeesTheLimit) {
  sim::VirtualPc vpc;
  vpc.set_time_limit(100ms);
  auto& console = vpc.platform().console;
  int polls = 0;
  while (!console.key_waiting()) ++polls;
  EXPECT_EQ(polls, 9999);  // 10 us a poll
  EXPECT_EQ(vpc.now(), 100ms);
  EXPECT_TRUE(vpc.hit_time_limit());
}

TEST(TimeLimitDeathTest, ProgramThatIgnoresTheLimitIsStopped) {
  EXPECT_DEATH(
      {
        sim::VirtualPc vpc;
        vpc.set_time_limit(1s);
        for (;;) vpc.platform().clock.wait_ms(60000);
      },
      "still running 600 s past its time limit \\(1 s\\)");
}

// Reads the tick count at exactly `at`, with reads and spins that cost whole microseconds.
uint32_t ticks_at(uint32_t start_ticks, int64_t at_us) {
  sim::Costs costs;
  costs.clock_read = 0us;
  costs.spin_ns_per_iteration = 1000;
  sim::VirtualPc vpc(pc::Adapter::vga, costs);
  vpc.set_start_ticks(start_ticks);
  vpc.set_time_limit(1000h);
  auto& clock = vpc.platform().clock;
  while (at_us > 0) {
    const auto step = static_cast<uint32_t>(std::min<int64_t>(at_us, 1'000'000'000));
    clock.spin(step);
    at_us -= step;
  }
  return clock.ticks();
}

TEST(Clock, TickCountFollowsTheTimerAndWrapsAtMidnight) {
  struct Row {
    uint32_t start;
    int64_t at_us;
    uint32_t ticks;
  };
  const Row rows[] = {
      {0, 0, 0},
      {0, 54925, 0},  // one tick is 54925.49 us
      {0, 54926, 1},
      {0, 1'000'000, 18},
      {0, 3'600'000'000, 65543},  // an hour
      {5, 1'000'000, 23},
      {0x1800AF, 54925, 0x1800AF},
      {0x1800AF, 54926, 0},    // midnight
      {0x1800B5, 0, 5},        // a start count past midnight counts from midnight
      {0, 86'400'000'000, 2},  // 24 hours of the timer are 1573042 ticks
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.start << " at " << row.at_us);
    EXPECT_EQ(ticks_at(row.start, row.at_us), row.ticks);
  }
}

struct TickLog {
  pc::Clock* clock = nullptr;
  sim::VirtualPc* vpc = nullptr;
  std::vector<std::pair<int64_t, uint32_t>> calls;  // (time, tick count seen)
  static void hook(void* context) {
    auto* self = static_cast<TickLog*>(context);
    self->calls.emplace_back(self->vpc->now().count(), self->clock->ticks());
  }
};

TEST(Clock, TickHookRunsAtEveryBoundaryWhileSet) {
  sim::VirtualPc vpc;
  auto& clock = vpc.platform().clock;
  TickLog log{&clock, &vpc, {}};
  clock.set_tick_hook(&TickLog::hook, &log);
  clock.wait_ms(120);
  EXPECT_EQ(log.calls, (std::vector<std::pair<int64_t, uint32_t>>{{54926, 1}, {109851, 2}}));

  // A tick while interrupts are disabled is taken when they are enabled again.
  log.calls.clear();
  vpc.platform().interrupts.disable();
  clock.wait_ms(50);
  EXPECT_TRUE(log.calls.empty());
  vpc.platform().interrupts.enable();
  EXPECT_EQ(log.calls, (std::vector<std::pair<int64_t, uint32_t>>{{170001, 3}}));

  log.calls.clear();
  clock.set_tick_hook(nullptr, nullptr);
  clock.wait_ms(1000);
  EXPECT_TRUE(log.calls.empty());
}

TEST(Clock, SpinsAddUpExactly) {
  sim::VirtualPc vpc;  // 5 ns an iteration
  auto& clock = vpc.platform().clock;
  for (int i = 0; i < 1000; ++i) clock.spin(3);
  EXPECT_EQ(vpc.now(), 15us);
  clock.spin(199);  // 995 ns: not yet a whole microsecond
  EXPECT_EQ(vpc.now(), 15us);
  clock.spin(1);
  EXPECT_EQ(vpc.now(), 16us);
  clock.spin(110'000'000);
  EXPECT_EQ(vpc.now(), 550016us);
}

// A small program: opens COM1, sends each key typed, and runs until asked to end.
std::vector<std::string> scripted_run() {
  sim::VirtualPc vpc;
  vpc.attach<RecordingDevice>(pc::com1, {.echo = true});
  vpc.keyboard.type_at(100ms, "IQR").type_at(250ms, "V").quit_at(1s);
  auto& p = vpc.platform();
  Handed handed{&vpc};
  sim_test::open_port(p.port(pc::com1), handed, pc::line_settings_from_bios(pc::bios_9600_8n1));
  size_t taken = 0;
  for (;;) {
    {
      pc::InterruptsDisabled lock(p.interrupts);
      if (taken < handed.bytes.size()) ++taken;
    }
    if (!p.console.key_waiting()) {
      p.console.idle(20);
      continue;
    }
    const int key = p.console.read_key();
    if (key == pc::key_quit) break;
    sim_test::send_byte(p.port(pc::com1), static_cast<uint8_t>(key));
  }
  std::vector<std::string> log;
  for (const auto& e : vpc.line(pc::com1).events()) log.push_back(sim::describe(e));
  log.push_back("taken " + std::to_string(taken) + " at " + std::to_string(vpc.now().count()));
  return log;
}

TEST(Determinism, SameScriptGivesTheSameRun) {
  const auto first = scripted_run();
  EXPECT_EQ(first.size(), 4 + 4 * 3 + 1u);  // open, four bytes each way and delivered, summary
  EXPECT_EQ(scripted_run(), first);
}

TEST(Determinism, TwoVirtualPcsSideBySideDoNotMix) {
  sim::VirtualPc a, b;
  a.attach<RecordingDevice>(pc::com1, {.echo = true});
  b.attach<RecordingDevice>(pc::com1, {.echo = true});
  Handed got_a{&a}, got_b{&b};
  const auto settings = pc::line_settings_from_bios(pc::bios_9600_8n1);
  sim_test::open_port(a.platform().port(pc::com1), got_a, settings);
  sim_test::open_port(b.platform().port(pc::com1), got_b, settings);
  a.keyboard.type_at(1ms, "a");
  sim_test::send_byte(a.platform().port(pc::com1), 'A');
  sim_test::send_byte(b.platform().port(pc::com1), 'B');
  b.platform().clock.wait_ms(5);
  a.platform().clock.wait_ms(100);
  EXPECT_EQ(a.now(), 100001us);
  EXPECT_EQ(b.now(), 5001us);
  EXPECT_EQ(got_a.bytes, (std::vector<sim_test::Stamped>{{2085, 'A'}}));
  EXPECT_EQ(got_b.bytes, (std::vector<sim_test::Stamped>{{2085, 'B'}}));
  EXPECT_TRUE(a.platform().console.key_waiting());
  EXPECT_FALSE(b.platform().console.key_waiting());
}

}  // namespace
