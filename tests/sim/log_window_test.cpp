// What the virtual PC keeps of a long run's logs: the first entries and the latest ones, and
// a count of all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/virtual_pc.h"

namespace {

TEST(LogWindow, LongRunKeepsTheFirstAndTheLatestEntriesAndCountsAll) {
  sim::VirtualPc vpc;
  vpc.set_log_limits({.first_events = 3, .last_events = 2, .first_bytes = 4, .last_bytes = 3});
  pc::SerialLine& line = vpc.platform().port(pc::com1);
  for (uint8_t mcr = 0; mcr < 20; ++mcr) line.set_modem_control(mcr);
  pc::Console& console = vpc.platform().console;
  console.write("0123456789");
  console.write("ABCDEFGHIJ");

  const auto& events = vpc.line(pc::com1).events();
  EXPECT_EQ(vpc.line(pc::com1).events_logged(), 20u);
  std::vector<uint32_t> values;
  for (const auto& e : events) values.push_back(e.value);
  ASSERT_GE(values.size(), 5u);
  ASSERT_LE(values.size(), 7u);
  // The first three, then an unbroken run up to the latest.
  std::vector<uint32_t> want = {0, 1, 2};
  for (uint32_t v = 20 - static_cast<uint32_t>(values.size() - 3); v < 20; ++v) want.push_back(v);
  EXPECT_EQ(values, want);

  const std::string all = "0123456789ABCDEFGHIJ";
  const std::string& out = vpc.console_output();
  EXPECT_EQ(vpc.console_bytes(), all.size());
  ASSERT_GE(out.size(), 7u);
  ASSERT_LE(out.size(), 10u);
  EXPECT_EQ(out.substr(0, 4), "0123");
  EXPECT_EQ(out.substr(4), all.substr(all.size() - (out.size() - 4)));
}

}  // namespace
