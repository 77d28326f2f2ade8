// read_report over byte streams: whole messages, split and damaged ones, garbage.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controller/report_decoder.h"
#include "controller/serial_port.h"
#include "sim/virtual_pc.h"

namespace controller {
namespace {

using namespace std::chrono_literals;

struct Row {
  const char* name;
  std::vector<uint8_t> bytes;
  std::string expected;  // every result other than none, in order
};

// Feeds the bytes into the ring and calls read_report until the ring is empty, writing down
// every result that is not none.
std::string decode(Link& t, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) receive_interrupt(&t, b);
  std::string trace;
  int16_t x = -1;
  int16_t y = -1;
  while (!ring_empty(t)) {
    const ReportKind kind = read_report(t, x, y);
    if (kind == report_none) continue;
    if (!trace.empty()) trace += "; ";
    if (kind == report_reply) {
      trace += "reply " + std::to_string(x) + " " + std::to_string(y);
    } else if (kind == report_relative) {
      trace += "rel " + std::to_string(t.decoder.rel_dx) + " " + std::to_string(t.decoder.rel_dy);
    } else {
      trace += "touch " + std::to_string(kind) + " " + std::to_string(x) + " " + std::to_string(y);
    }
  }
  return trace;
}

TEST(ReportDecoder, ByteStreams) {
  const std::vector<Row> rows = {
      {"reply", {0xCF, 0x08, 0x00, 0x06, 0x00}, "reply 1024 768"},
      {"sample report", {0xC2, 0x04, 0x00, 0x04, 0x00}, "touch 194 512 512"},
      {"release report", {0xC0, 0x00, 0x01, 0x00, 0x02}, "touch 192 1 2"},
      {"status CEh is a touch report", {0xCE, 0x00, 0x00, 0x00, 0x00}, "touch 206 0 0"},
      {"X 4095 from 1Fh 7Fh", {0xC2, 0x1F, 0x7F, 0x00, 0x00}, "touch 194 4095 0"},
      {"upper bits ignored: FFh FFh", {0xC2, 0xFF, 0xFF, 0xFF, 0xFF}, "touch 194 4095 4095"},
      {"C5h inside a report is data", {0xC2, 0x00, 0xC5, 0x00, 0x00}, "touch 194 69 0"},
      {"relative -1 -2", {0x6F, 0x3F, 0x3E}, "rel -1 -2"},
      {"relative +5 +60", {0x60, 0x05, 0x3C}, "rel 5 60"},
      {"both buttons: still relative", {0x70, 0x01, 0x02}, "rel 1 2"},
      {"no button: dropped with its data", {0x40, 0x05, 0x3C}, ""},
      {"clear command and its data bytes", {0x50, 0x00, 0x00}, ""},
      {"clear command D0h", {0xD0, 0x00, 0x00, 0xC2, 0, 1, 0, 2}, "touch 194 1 2"},
      {"stray bytes between reports",
       {0x00, 0x13, 0xC2, 0, 1, 0, 2, 0x80, 0xBF, 0xC0, 0, 3, 0, 4},
       "touch 194 1 2; touch 192 3 4"},
      // The fifth byte is lost: the next report's first byte completes this one; the rest
      // of that report are taken as first bytes and dropped, and framing comes back.
      {"lost byte inside a report",
       {0xC2, 0x01, 0x02, 0x03, 0xC2, 0x00, 0x10, 0x00, 0x20, 0xC0, 0, 5, 0, 6},
       "touch 194 130 450; touch 192 5 6"},
      // A lost byte whose follower looks like a relative report.
      {"lost byte, follower relative",
       {0xC2, 1, 2, 3, 0xC2, 0x60, 0x05, 0x3C},
       "touch 194 130 450; rel 5 60"},
  };
  for (const Row& row : rows) {
    sim::VirtualPc vpc;
    auto t = std::make_unique<Link>(vpc.platform());
    EXPECT_EQ(decode(*t, row.bytes), row.expected) << row.name;
    EXPECT_EQ(t->decoder.report_count, 0) << row.name;
  }
}

TEST(ReportDecoder, CompleteReplyStillNeedsFiveCallsAndLeavesXYAloneUntilThen) {
  sim::VirtualPc vpc;
  auto t = std::make_unique<Link>(vpc.platform());
  for (uint8_t b : {0xCF, 0x02, 0x23, 0x00, 0x00}) receive_interrupt(t.get(), b);
  int16_t x = 7;
  int16_t y = 8;
  for (int call = 1; call <= 4; ++call) {
    EXPECT_EQ(read_report(*t, x, y), report_none) << call;
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
  }
  EXPECT_EQ(read_report(*t, x, y), report_reply);
  EXPECT_EQ(x, 291);
  EXPECT_EQ(read_report(*t, x, y), report_none);  // empty ring
}

TEST(ReportDecoder, RelativeReportCutShortIsAbandonedAfterItsWait) {
  sim::VirtualPc vpc;
  auto t = std::make_unique<Link>(vpc.platform());
  receive_interrupt(t.get(), 0x60);
  receive_interrupt(t.get(), 0x05);
  int16_t x = 0;
  int16_t y = 0;
  const auto start = vpc.now();
  EXPECT_EQ(read_report(*t, x, y), report_none);
  const auto waited = vpc.now() - start;
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 51ms);
  // The missing byte arrives late: it is taken as a first byte, and dropped.
  receive_interrupt(t.get(), 0x3C);
  EXPECT_EQ(read_report(*t, x, y), report_none);
  EXPECT_TRUE(ring_empty(*t));
}

}  // namespace
}  // namespace controller
