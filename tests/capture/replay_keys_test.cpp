// When a replay gives each recorded key: after the bytes received before it, at its offset
// from the last of them, never sooner after the key before it than then, and held up by a
// byte that never comes for a bounded time only; the Esc that ended the session is kept back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/capture/format.h"
#include "platform/capture/replay.h"

namespace {

class ManualFace : public capture::ReplayFace {
 public:
  int64_t now_us() override { return now; }
  void idle_until(int64_t deadline_us) override { now = std::max(now, deadline_us); }
  void drop_typed_keys() override {}
  int64_t now = 1000;  // the replay's start
};

std::vector<capture::Event> events_of(const std::string& body) {
  const capture::Parsed parsed = capture::parse("touchbench-capture 2\n" + body);
  EXPECT_EQ(parsed.error, "");
  return parsed.events;
}

TEST(ReplayKeys, EachKeyComesAfterItsBytesAtItsOffsetAndInItsRhythm) {
  // "a" came 500 us after the second byte; "b" 300 ms after "a" with no byte between.
  const auto events = events_of(
      "100000 COM1 rx 41\n"
      "200000 COM2 rx 42\n"
      "200500 PC key 61\n"
      "500500 PC key 62\n");
  struct Row {
    const char* what;
    std::vector<int64_t> bytes_at;  // replay times at which the two bytes come
    int64_t a_due;
    int64_t b_due;
  };
  const std::vector<Row> rows = {
      {"as recorded", {101000, 201000}, 201500, 501500},
      {"bytes late", {150000, 400000}, 400500, 700500},
      // Never sooner after the start than then, even when the bytes come early.
      {"bytes early", {20000, 30000}, 201500, 501500},
      {"second byte never",
       {101000},
       201500 + capture::Replay::hold_limit_us,
       501500 + capture::Replay::hold_limit_us},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ManualFace face;
    capture::Replay replay(events, face);
    ASSERT_EQ(replay.keys(), 2u);
    for (int64_t at : row.bytes_at) {
      face.now = at;
      replay.byte_received();
    }
    face.now = std::max<int64_t>(face.now, 1000);
    EXPECT_EQ(replay.next_due(), row.a_due);
    int64_t waited = 0;
    EXPECT_EQ(replay.take_key(row.a_due + 7, waited), 'a');
    EXPECT_EQ(waited, 7);
    EXPECT_EQ(replay.next_due(), row.b_due);
    EXPECT_EQ(replay.take_key(row.b_due, waited), 'b');
    EXPECT_FALSE(replay.keys_left());
  }
}

TEST(ReplayKeys, TheEscThatEndedTheSessionIsKeptBack) {
  struct Row {
    const char* keys;
    size_t given;
  };
  const std::vector<Row> rows = {
      {"0 PC key 2B\n1 PC key 1B\n", 1},
      {"0 PC key 1B\n1 PC key 2B\n", 2},
      // An extended key whose scan code is 1Bh is no Esc.
      {"0 PC key 00\n1 PC key 1B\n", 2},
      {"0 PC key 00\n1 PC key 00\n2 PC key 1B\n", 2},
      {"", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    ManualFace face;
    const capture::Replay replay(events_of(row.keys), face);
    EXPECT_EQ(replay.keys(), row.given);
  }
}

TEST(ReplayKeys, TheSettingsOfTheRecording) {
  ManualFace face;
  const capture::Replay typed(events_of("0 PC program touchtest 1.1\n"
                                        "0 PC video hercules\n"
                                        "3 PC key 0D\n"
                                        "3 PC tolerances 25 -7\n"
                                        "9 PC tolerances 1 1\n"),
                              face);
  EXPECT_EQ(typed.program(), "touchtest 1.1");
  EXPECT_EQ(typed.adapter(), pc::Adapter::hercules);
  EXPECT_EQ(typed.tolerances().h, 25);
  EXPECT_EQ(typed.tolerances().v, -7);
  EXPECT_TRUE(typed.tolerances().file_missing);  // a key was read before them: the prompt's
  const capture::Replay bare(events_of("0 COM1 rx 41\n"), face);
  EXPECT_EQ(bare.program(), "");
  EXPECT_FALSE(bare.adapter().has_value());
  EXPECT_EQ(bare.tolerances().h, 12);
  EXPECT_EQ(bare.tolerances().v, 12);
  EXPECT_FALSE(bare.tolerances().file_missing);
  EXPECT_EQ(bare.port_events(0).size(), 1u);
  EXPECT_TRUE(bare.port_events(1).empty());
}

// What the recording said of the panel, for a capture of the replay; of each part the last said.
TEST(ReplayKeys, WhatTheRecordingSaidOfThePanel) {
  ManualFace face;
  const capture::Parsed parsed = capture::parse(
      "touchbench-capture 4\n"
      "0 PC program touchtest 1.1\n"
      "0 PC panel 304x228\n"
      "0 PC serial SN\\x234711\n"
      "0 PC note first\n"
      "5 PC note bezel\\tloose\n"
      "9 COM1 rx 41\n");
  ASSERT_EQ(parsed.error, "");
  const capture::Replay said(parsed.events, face);
  EXPECT_EQ(said.panel().size, "304x228");
  EXPECT_EQ(said.panel().serial, "SN#4711");
  EXPECT_EQ(said.panel().operator_name, "");
  EXPECT_EQ(said.panel().note, "bezel\tloose");
  EXPECT_TRUE(capture::Replay(events_of("0 COM1 rx 41\n"), face).panel().empty());
}

// A file's times are bounded; events made otherwise are not, and the sums stop at the end.
TEST(ReplayKeys, TimesAtTheEndOfTheRangeDoNotOverflow) {
  auto event = [](int64_t time_us, uint8_t port, capture::Kind kind, uint32_t value) {
    capture::Event e;
    e.time_us = time_us;
    e.port = port;
    e.kind = kind;
    e.value = value;
    return e;
  };
  ManualFace face;
  capture::Replay replay({event(0, 0, capture::Kind::rx, 0x41),
                          event(INT64_MAX - 1, capture::port_pc, capture::Kind::key, 'a'),
                          event(INT64_MAX, capture::port_pc, capture::Kind::key, 'b'),
                          event(0, capture::port_pc, capture::Kind::key, 'c')},
                         face);
  replay.byte_received();
  int64_t waited = 0;
  EXPECT_EQ(replay.next_due(), INT64_MAX);
  EXPECT_EQ(replay.take_key(0, waited), 'a');
  EXPECT_EQ(replay.take_key(0, waited), 'b');
  EXPECT_EQ(replay.next_due(), INT64_MAX);
  EXPECT_EQ(replay.take_key(INT64_MAX, waited), 'c');
}

}  // namespace
