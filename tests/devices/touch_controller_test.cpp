#include "devices/touch_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/virtual_pc.h"
#include "tests/devices/pseudo_terminal_view.h"
#include "tests/devices/wire_log.h"

namespace {

using devices::TouchController;
using devices_test::Arrival;
using devices_test::arrivals;
using devices_test::bytes_from;
using namespace std::chrono_literals;

const pc::LineSettings line_9600_8n1{9600, 8, pc::Parity::none, 1};
const pc::LineSettings line_9600_7n1{9600, 7, pc::Parity::none, 1};
const pc::LineSettings line_1200_7n1{1200, 7, pc::Parity::none, 1};
const pc::LineSettings line_1200_8n1{1200, 8, pc::Parity::none, 1};

constexpr int64_t char_9600_us = 1042;  // 10 bits at 9600 baud, rounded up
constexpr int64_t char_1200_7n1_us = 7500;

// The arrivals of messages queued at the given times on a 9600 8N1 line: each byte starts
// when the one before it has arrived, and not before its message's time.
std::vector<Arrival> at_9600(const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& msgs) {
  std::vector<Arrival> out;
  int64_t end = 0;
  for (const auto& [start, bytes] : msgs) {
    for (uint8_t b : bytes) {
      end = std::max(end, start) + char_9600_us;
      out.push_back({end, b});
    }
  }
  return out;
}

TEST(TouchController, AnswersCommandsOnlyAt9600Baud8DataBits) {
  struct Row {
    const char* name;
    TouchController::Settings settings;
    pc::LineSettings line;
    char command;
    std::vector<uint8_t> reply;
    std::string recorded;
  };
  const std::vector<Row> rows = {
      {"R gives the range", {}, line_9600_8n1, 'R', {0xCF, 0x08, 0x00, 0x08, 0x00}, "R"},
      {"R, 12-bit range",
       {.x_range = 4095, .y_range = 300},
       line_9600_8n1,
       'R',
       {0xCF, 0x1F, 0x7F, 0x02, 0x2C},
       "R"},
      {"V gives the version", {}, line_9600_8n1, 'V', {0xCF, 0x02, 0x23, 0x00, 0x00}, "V"},
      {"C gives a reply", {}, line_9600_8n1, 'C', {0xCF, 0x00, 0x00, 0x00, 0x00}, "C"},
      {"I unanswered", {}, line_9600_8n1, 'I', {}, "I"},
      {"Q unanswered", {}, line_9600_8n1, 'Q', {}, "Q"},
      {"S unanswered", {}, line_9600_8n1, 'S', {}, "S"},
      {"A unanswered", {}, line_9600_8n1, 'A', {}, "A"},
      {"V not answered", {.answers_version = false}, line_9600_8n1, 'V', {}, "V"},
      {"C not answered", {.answers_c = false}, line_9600_8n1, 'C', {}, "C"},
      {"silent", {.silent = true}, line_9600_8n1, 'R', {}, "R"},
      {"R at 1200 7N1 is no command", {}, line_1200_7n1, 'R', {}, ""},
      {"R at 9600 7N1 is no command", {}, line_9600_7n1, 'R', {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::VirtualPc vpc;
    auto& ctl = vpc.attach<TouchController>(pc::com1, row.settings);
    auto& line = vpc.line(pc::com1);
    line.set_line_settings(row.line);
    line.transmit(static_cast<uint8_t>(row.command));
    vpc.platform().clock.wait_ms(100);
    EXPECT_EQ(bytes_from(line), row.reply);
    EXPECT_EQ(ctl.commands_received(), row.recorded);
    if (!row.reply.empty()) {
      // The command arrives after one character; the reply starts reply_delay later.
      EXPECT_EQ(arrivals(line)[0].time_us, char_9600_us + 2000 + char_9600_us);
    }
  }
}

TEST(TouchController, Sends09hWhenDtrAndRtsComeOnAt1200Baud7DataBits) {
  struct Step {
    int64_t at_us;
    std::optional<pc::LineSettings> line;
    std::optional<uint8_t> mcr;
  };
  struct Row {
    const char* name;
    TouchController::Settings settings;
    std::vector<Step> steps;
    std::vector<int64_t> ready_at_us;  // arrivals of 09h
  };
  const int64_t after = 5000 + char_1200_7n1_us;  // ready_delay, then one character
  const std::vector<Row> rows = {
      {"pulse at 1200 7N1", {}, {{0, line_1200_7n1, 0x00}, {200'000, {}, 0x03}}, {200'000 + after}},
      {"line reaches 1200 7N1 with the lines on",
       {},
       {{0, line_9600_8n1, 0x03}, {10'000, line_1200_7n1, {}}},
       {10'000 + after}},
      {"OUT2 kept with the lines", {}, {{0, line_1200_7n1, 0x0B}}, {after}},
      {"at 9600 8N1", {}, {{0, line_9600_8n1, 0x03}}, {}},
      {"at 1200 8N1", {}, {{0, line_1200_8n1, 0x03}}, {}},
      {"DTR alone", {}, {{0, line_1200_7n1, 0x01}}, {}},
      {"RTS alone", {}, {{0, line_1200_7n1, 0x02}}, {}},
      {"lines off again before ready_delay", {}, {{0, line_1200_7n1, 0x03}, {2000, {}, 0x00}}, {}},
      {"each pulse",
       {},
       {{0, line_1200_7n1, 0x03}, {100'000, {}, 0x00}, {200'000, {}, 0x03}},
       {after, 200'000 + after}},
      {"longer ready_delay", {.ready_delay = 50ms}, {{0, line_1200_7n1, 0x03}}, {50'000 + 7500}},
      {"silent", {.silent = true}, {{0, line_1200_7n1, 0x03}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::VirtualPc vpc;
    vpc.attach<TouchController>(pc::com1, row.settings);
    auto& line = vpc.line(pc::com1);
    for (const Step& step : row.steps) {
      vpc.call_at(sim::Time{step.at_us}, [&line, step] {
        if (step.line) line.set_line_settings(*step.line);
        if (step.mcr) line.set_modem_control(*step.mcr);
      });
    }
    vpc.platform().clock.wait_ms(500);
    std::vector<Arrival> expected;
    for (int64_t t : row.ready_at_us) expected.push_back({t, 0x09});
    EXPECT_EQ(arrivals(line), expected);
  }
}

// A pseudo-terminal shows the far end the speed alone and no modem lines: the 1200-baud phase
// is 1200 baud reached from 9600, whatever speeds the port passed through on the way (its own,
// put back while it was closed), and the lines count as on from the switch.
TEST(TouchController, Sends09hOnALineOfSpeedAloneWhen1200BaudFollows9600) {
  const pc::LineSettings line_38400_8n1{38400, 8, pc::Parity::none, 1};
  struct Row {
    const char* name;
    std::vector<std::pair<int64_t, pc::LineSettings>> steps;
    std::vector<int64_t> ready_at_us;  // arrivals of 09h
  };
  const int64_t after = 5000 + char_1200_7n1_us;
  const std::vector<Row> rows = {
      {"9600 then 1200", {{0, line_9600_8n1}, {100'000, line_1200_7n1}}, {100'000 + after}},
      {"the port's own speed between",
       {{0, line_9600_8n1}, {100'000, line_38400_8n1}, {100'010, line_1200_7n1}},
       {100'010 + after}},
      {"1200 8N1 reads the same",
       {{0, line_9600_8n1}, {100'000, line_1200_8n1}},
       {100'000 + 5000 + 8334}},
      {"straight to 1200, as a mouse probe goes",
       {{0, line_38400_8n1}, {100'000, line_1200_8n1}},
       {}},
      {"1200 from the start", {{0, line_1200_7n1}}, {}},
      {"left before the ready delay",
       {{0, line_9600_8n1}, {100'000, line_1200_7n1}, {102'000, line_9600_8n1}},
       {}},
      {"again only after 9600 again",
       {{0, line_9600_8n1},
        {100'000, line_1200_7n1},
        {200'000, line_38400_8n1},
        {210'000, line_1200_7n1},
        {300'000, line_9600_8n1},
        {400'000, line_1200_7n1}},
       {100'000 + after, 400'000 + after}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::VirtualPc vpc;
    vpc.attach<devices_test::PseudoTerminalView<TouchController>>(pc::com1);
    auto& line = vpc.line(pc::com1);
    for (const auto& [at_us, settings] : row.steps) {
      vpc.call_at(sim::Time{at_us}, [&line, settings] { line.set_line_settings(settings); });
    }
    vpc.platform().clock.wait_ms(500);
    std::vector<Arrival> expected;
    for (int64_t t : row.ready_at_us) expected.push_back({t, 0x09});
    EXPECT_EQ(arrivals(line), expected);
  }
}

TEST(TouchController, EncodesCuesGivenBeforeOrAfterAttaching) {
  using Cue = std::function<void(TouchController&)>;
  struct Row {
    const char* name;
    Cue cue;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> messages;
  };
  const std::vector<Row> rows = {
      {"touch report",
       [](TouchController& c) { c.touch_at(10ms, 0x02, 100, 200); },
       {{10'000, {0xC2, 0x00, 0x64, 0x01, 0x48}}}},
      {"full status byte and 12-bit corner",
       [](TouchController& c) { c.touch_at(10ms, 0xCE, 4095, 4095); },
       {{10'000, {0xCE, 0x1F, 0x7F, 0x1F, 0x7F}}}},
      {"stroke at the report interval, then release",
       [](TouchController& c) {
         c.stroke_at(10ms, {{1, 2}, {300, 4}});
       },
       {{10'000, {0xC2, 0x00, 0x01, 0x00, 0x02}},
        {20'000, {0xC2, 0x02, 0x2C, 0x00, 0x04}},
        {30'000, {0xC0, 0x02, 0x2C, 0x00, 0x04}}}},
      {"stroke at its own interval",
       [](TouchController& c) {
         c.stroke_at(10ms, {{7, 8}}, 3ms);
       },
       {{10'000, {0xC2, 0x00, 0x07, 0x00, 0x08}}, {13'000, {0xC0, 0x00, 0x07, 0x00, 0x08}}}},
      {"relative move back",
       [](TouchController& c) { c.relative_at(10ms, -1, -2); },
       {{10'000, {0x6F, 0x3F, 0x3E}}}},
      {"relative move forward",
       [](TouchController& c) { c.relative_at(10ms, 5, 60); },
       {{10'000, {0x60, 0x05, 0x3C}}}},
      {"relative extremes with the right button",
       [](TouchController& c) { c.relative_at(10ms, -128, 127, true); },
       {{10'000, {0x76, 0x00, 0x3F}}}},
      {"clear command",
       [](TouchController& c) { c.clear_at(10ms); },
       {{10'000, {0x50, 0x00, 0x00}}}},
      {"raw bytes",
       [](TouchController& c) {
         c.bytes_at(10ms, {0xC0, 0x01});
       },
       {{10'000, {0xC0, 0x01}}}},
  };
  for (const Row& row : rows) {
    for (bool before : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (before ? ", cued before attaching" : ""));
      sim::VirtualPc vpc;
      if (before) {
        auto ctl = std::make_unique<TouchController>();
        row.cue(*ctl);
        vpc.attach_device(pc::com1, std::move(ctl));
      } else {
        row.cue(vpc.attach<TouchController>(pc::com1));
      }
      vpc.line(pc::com1).preset(line_9600_8n1, 0, 0);
      vpc.platform().clock.wait_ms(100);
      EXPECT_EQ(arrivals(vpc.line(pc::com1)), at_9600(row.messages));
    }
  }
}

TEST(TouchController, CutOffCableNeitherAnswersNorSends) {
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1);
  auto& line = vpc.line(pc::com1);
  line.set_line_settings(line_9600_8n1);
  ctl.stroke_at(20ms, {{1, 1}, {2, 2}, {3, 3}}).cut_off_at(35ms);
  line.transmit('R');  // answered: the cable is still in
  vpc.call_at(40ms, [&] { line.transmit('R'); });
  vpc.call_at(50ms, [&] {
    line.set_line_settings(line_1200_7n1);
    line.set_modem_control(0x03);
  });
  vpc.platform().clock.wait_ms(200);
  EXPECT_EQ(arrivals(line), at_9600({{3042, {0xCF, 0x08, 0x00, 0x08, 0x00}},
                                     {20'000, {0xC2, 0x00, 0x01, 0x00, 0x01}},
                                     {30'000, {0xC2, 0x00, 0x02, 0x00, 0x02}}}));
  EXPECT_EQ(ctl.commands_received(), "R");
  EXPECT_TRUE(ctl.cut_off());
}

TEST(TouchController, NoiseIsSeededHarmlessAndKeepsMessagesWhole) {
  auto run = [](uint32_t seed) {
    sim::VirtualPc vpc;
    auto& ctl = vpc.attach<TouchController>(pc::com1);
    vpc.line(pc::com1).preset(line_9600_8n1, 0, 0);
    ctl.noise(0ms, 200ms, 2ms, seed).touch_at(51ms, 0x02, 0x7F, 0x7F);
    vpc.platform().clock.wait_ms(300);
    return bytes_from(vpc.line(pc::com1));
  };
  const std::vector<uint8_t> bytes = run(7);
  EXPECT_EQ(bytes, run(7));
  EXPECT_NE(bytes, run(8));
  ASSERT_EQ(bytes.size(), 100u + 5u);
  int starts = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if (b == 0xC2) {
      ++starts;
      ASSERT_LE(i + 5, bytes.size());
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + i + 1, bytes.begin() + i + 5),
                (std::vector<uint8_t>{0x00, 0x7F, 0x00, 0x7F}));
      i += 4;
      continue;
    }
    EXPECT_TRUE(b < 0x50 || (b >= 0x80 && b < 0xC0)) << int{b};
    EXPECT_NE(b, 0x09);
  }
  EXPECT_EQ(starts, 1);
}

TEST(TouchController, LivePanelStreamsWhileTouched) {
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1);
  auto& line = vpc.line(pc::com1);
  line.preset(line_9600_8n1, 0, 0);
  vpc.call_at(10ms, [&] { ctl.touch_down(100, 100); });
  vpc.call_at(35ms, [&] { ctl.touch_move(200, 100); });
  vpc.call_at(52ms, [&] { ctl.touch_up(); });
  vpc.call_at(60ms, [&] { ctl.relative_move(5, 60); });
  vpc.call_at(70ms, [&] { ctl.clear(); });
  vpc.platform().clock.wait_ms(200);
  EXPECT_EQ(arrivals(line), at_9600({{10'000, {0xC2, 0x00, 0x64, 0x00, 0x64}},
                                     {20'000, {0xC2, 0x00, 0x64, 0x00, 0x64}},
                                     {30'000, {0xC2, 0x00, 0x64, 0x00, 0x64}},
                                     {40'000, {0xC2, 0x01, 0x48, 0x00, 0x64}},
                                     {50'000, {0xC2, 0x01, 0x48, 0x00, 0x64}},
                                     {52'000, {0xC0, 0x01, 0x48, 0x00, 0x64}},
                                     {60'000, {0x60, 0x05, 0x3C}},
                                     {70'000, {0x50, 0x00, 0x00}}}));
}

}  // namespace
