// The recorded device on a bare virtual line: which bytes it plays, and when, for what the
// program does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/replay_device.h"
#include "platform/capture/event_source.h"
#include "platform/capture/format.h"
#include "sim/virtual_pc.h"
#include "tests/support/work_dir.h"

namespace {

using devices::ReplayDevice;
using sim::Time;
using namespace std::chrono_literals;

// "A" was answered with "a" 2958 us after it arrived (at 2042: written at 1000, 1042 us a
// character); "B" with "b" and "c", and "d" came unasked long after.
constexpr const char* recorded =
    "touchbench-capture 1\n"
    "0 COM1 settings 9600 8N1\n"
    "0 COM1 hook\n"
    "0 COM1 ier 01\n"
    "0 COM1 mcr 08\n"
    "1000 COM1 tx 41\n"
    "5000 COM1 rx 61\n"
    "20000 COM1 tx 42\n"
    "23000 COM1 rx 62\n"
    "24042 COM1 rx 63\n"
    "90000 COM1 rx 64\n";

void ignore(void*, uint8_t) {}

TEST(ReplayDevice, RepliesFollowTheProgramsCommandsAndUnaskedBytesKeepTheirSpacing) {
  struct Row {
    const char* what;
    std::vector<std::pair<int, char>> sends;         // (ms, byte) the program writes
    std::vector<std::pair<int64_t, char>> arrivals;  // (us, byte) handed to the program
    size_t passed_over = 0;
    size_t unmatched = 0;
  };
  const std::vector<Row> rows = {
      {"as recorded",
       {{1, 'A'}, {20, 'B'}},
       {{5000, 'a'}, {23000, 'b'}, {24042, 'c'}, {90000, 'd'}}},
      {"later", {{3, 'A'}, {40, 'B'}}, {{7000, 'a'}, {43000, 'b'}, {44042, 'c'}, {110000, 'd'}}},
      // "B" arrives at 3084, behind "A": its answer waits for "a" to be out.
      {"sooner", {{1, 'A'}, {2, 'B'}}, {{5000, 'a'}, {6042, 'b'}, {7084, 'c'}, {72042, 'd'}}},
      {"A left out", {{20, 'B'}}, {{23000, 'b'}, {24042, 'c'}, {90000, 'd'}}, 1},
      {"something else", {{1, 'Z'}, {20, 'Y'}}, {}, 0, 2},
  };
  const capture::Parsed parsed = capture::parse(recorded);
  ASSERT_EQ(parsed.error, "");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sim::VirtualPc vpc;
    auto& device =
        vpc.attach<ReplayDevice>(pc::com1, {capture::events_for_port(parsed.events, pc::com1)});
    sim::VirtualLine& line = vpc.line(pc::com1);
    line.set_line_settings(pc::line_settings_from_bios(pc::bios_9600_8n1));
    line.hook(ignore, nullptr);
    line.set_interrupt_enable(pc::ier_received_data);
    line.set_modem_control(pc::mcr_out2);
    int ms = 0;
    for (const auto& [at, byte] : row.sends) {
      vpc.platform().clock.wait_ms(at - ms);
      ms = at;
      line.transmit(static_cast<uint8_t>(byte));
    }
    vpc.platform().clock.wait_ms(200);

    std::vector<std::pair<int64_t, char>> arrivals;
    for (const sim::LineEvent& e : line.events())
      if (e.kind == sim::LineEventKind::delivered)
        arrivals.emplace_back(e.time.count(), static_cast<char>(e.value));
    EXPECT_EQ(arrivals, row.arrivals);
    EXPECT_EQ(device.cues_passed_over(), row.passed_over);
    EXPECT_EQ(device.unmatched(), row.unmatched);
  }
}

struct Counted {
  uint64_t bytes = 0;
  bool in_order = true;
};

void count(void* context, uint8_t byte) {
  auto& counted = *static_cast<Counted*>(context);
  counted.in_order = counted.in_order && byte == (counted.bytes & 0xFF);
  ++counted.bytes;
}

// A long capture, one cue and then a minute and a half of bytes at the line's full pace, as a
// stream of reports after the handshake is: it is played as it is read, from memory or from
// its file, with no more than a moment of bytes on the wire at any time and a bounded number
// of cues and runs held; and every byte still comes at its time.
TEST(ReplayDevice, ALongCaptureIsPlayedAsItIsReadWithLittleAheadOnTheWire) {
  constexpr int64_t bytes = 90 * 960;
  constexpr int64_t spacing_us = 1042;
  std::string text = "touchbench-capture 1\n0 COM1 settings 9600 8N1\n1000 COM1 tx 41\n";
  char line[64];
  for (int64_t i = 0; i < bytes; ++i) {
    std::snprintf(line, sizeof line, "%lld COM1 rx %02X\n",
                  static_cast<long long>(5000 + i * spacing_us), static_cast<unsigned>(i & 0xFF));
    text += line;
  }
  test_support::WorkDir dir;
  {
    std::ofstream out("long.txt");
    out << text;
  }
  const capture::Parsed parsed = capture::parse(text);
  ASSERT_EQ(parsed.error, "");
  capture::Parsed read;
  const auto file = capture::CaptureFile::open(
      "long.txt", {}, [](const capture::Event&) {}, read);
  ASSERT_NE(file, nullptr) << read.error;
  for (const bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "from its file" : "from memory");
    sim::VirtualPc vpc;
    auto owned = from_file ? std::make_unique<ReplayDevice>(file->port(pc::com1))
                           : std::make_unique<ReplayDevice>(ReplayDevice::Settings{
                                 capture::events_for_port(parsed.events, pc::com1)});
    ReplayDevice& device = *owned;
    vpc.attach_device(pc::com1, std::move(owned));
    sim::VirtualLine& com1 = vpc.line(pc::com1);
    Counted counted;
    com1.set_line_settings(pc::line_settings_from_bios(pc::bios_9600_8n1));
    com1.hook(count, &counted);
    com1.set_interrupt_enable(pc::ier_received_data);
    com1.set_modem_control(pc::mcr_out2);
    vpc.platform().clock.wait_ms(1);
    com1.transmit('A');
    const devices::Micros char_time{com1.line_settings().char_time_us()};
    size_t most_held = 0;
    devices::Micros most_ahead{0};
    for (int step = 0; step < 1000; ++step) {
      vpc.platform().clock.wait_ms(97);
      most_ahead = std::max(most_ahead, com1.send_queue_end() - com1.now());
      most_held = std::max(most_held, device.held());
    }
    EXPECT_LE(most_ahead, ReplayDevice::send_ahead + char_time);
    EXPECT_LE(most_held, ReplayDevice::look_ahead + 2);
    EXPECT_EQ(counted.bytes, uint64_t{bytes});
    EXPECT_TRUE(counted.in_order);
    ASSERT_FALSE(com1.events().empty());
    const sim::LineEvent& last = com1.events().back();
    EXPECT_EQ(last.kind, sim::LineEventKind::delivered);
    EXPECT_EQ(last.time.count(), 5000 + (bytes - 1) * spacing_us);
    EXPECT_EQ(device.cues_matched(), 2u);  // the settings and "A"
  }
}

}  // namespace
