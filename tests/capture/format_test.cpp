// The capture file: every kind of event written and read back, the lines that are refused,
// and a recorder whose ring overflows or whose file cannot be written.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/format.h"
#include "platform/capture/recorder.h"

namespace {

using capture::Event;
using capture::Kind;

// Members not named here keep Event's own defaults. The tests compare whole events with ==, so a
// helper that left a member different from what the parser leaves would fail rows that have
// nothing to do with that member.
Event ev(int64_t time_us, int port, Kind kind, uint32_t value = 0, pc::LineSettings settings = {}) {
  Event e;
  e.time_us = time_us;
  e.port = static_cast<uint8_t>(port);
  e.kind = kind;
  e.value = value;
  e.settings = settings;
  return e;
}

// The tolerance arguments come last because few kinds use them. A single tolerance fills just the
// side its text names: "V" with 0, 0, 7 leaves h_tolerance at 0 and puts 7 in v_tolerance, which
// is written as "tolerance V 7".
Event pc_ev(int64_t time_us, Kind kind, std::string text, uint32_t value = 0, int32_t h = 0,
            int32_t v = 0) {
  Event e = ev(time_us, capture::port_pc, kind, value);
  e.text = std::move(text);
  e.h_tolerance = h;
  e.v_tolerance = v;
  return e;
}

// The process id keeps test programs that run at the same time out of each other's files. Within
// one process the name alone tells the files apart, so each test needs its own. Nothing is created
// here, and the caller removes the file when done.
std::filesystem::path temp_path(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("capture-" + std::to_string(::getpid()) + "-" + name);
}

// Checks both directions separately: format must give the exact line, and parse must give back the
// event. A mistake made the same way in writing and reading would pass a plain round trip, but it
// fails against the literal line.
TEST(CaptureFormat, EveryKindOfEventReadsBackAsWritten) {
  struct Row {
    Event event;
    std::string line;
  };
  // Times are right-aligned to ten columns and a longer one widens its line, as 86400000000 with
  // its eleven digits does. The rows are not in time order (5 follows 86400000000), so the reader
  // must not insist on rising times. Calibration, target and point keep their leading number in
  // value and the rest in text: value 5 with "10 304.5x228" is written "5 10 304.5x228". In the
  // note, "#3" becomes "\x233", which reads back correctly because \x takes exactly two hex
  // digits.
  const std::vector<Row> rows = {
      {ev(0, 0, Kind::settings, 0, {9600, 8, pc::Parity::none, 1}),
       "         0 COM1 settings 9600 8N1"},
      {ev(12, 1, Kind::settings, 0, {1200, 7, pc::Parity::even, 2}),
       "        12 COM2 settings 1200 7E2"},
      {ev(13, 0, Kind::settings, 0, {110, 5, pc::Parity::odd, 1}),
       "        13 COM1 settings 110 5O1"},
      {ev(100, 0, Kind::modem_control, 0x0B), "       100 COM1 mcr 0B"},
      {ev(101, 1, Kind::interrupt_enable, 0x01), "       101 COM2 ier 01"},
      {ev(102, 0, Kind::hook), "       102 COM1 hook"},
      {ev(103, 1, Kind::release), "       103 COM2 release"},
      {ev(104, 0, Kind::tx, 0x49), "       104 COM1 tx 49"},
      {ev(123456, 0, Kind::rx, 0xCF), "    123456 COM1 rx CF"},
      {ev(123457, 1, Kind::rx, 0x00), "    123457 COM2 rx 00"},
      {ev(86400000000LL, 1, Kind::tx, 0xFF), "86400000000 COM2 tx FF"},
      {ev(5, 1, Kind::lost, 4000000), "         5 COM2 lost 4000000"},
      {pc_ev(0, Kind::program, "touchtest 1.1"), "         0 PC program touchtest 1.1"},
      {pc_ev(0, Kind::started, "2026-12-24T02:54:15Z"),
       "         0 PC started 2026-12-24T02:54:15Z"},
      {pc_ev(0, Kind::video, "hercules"), "         0 PC video hercules"},
      {pc_ev(1, Kind::tolerances, "", 0, 12, -999), "         1 PC tolerances 12 -999"},
      {pc_ev(2000, Kind::key, "", 0x00), "      2000 PC key 00"},
      {pc_ev(2001, Kind::key, "", 0x52), "      2001 PC key 52"},
      {pc_ev(9000, Kind::tolerance, "H", 0, 9999), "      9000 PC tolerance H 9999"},
      {pc_ev(9001, Kind::tolerance, "V", 0, 0, 7), "      9001 PC tolerance V 7"},
      {pc_ev(9002, Kind::lost, "", 3), "      9002 PC lost 3"},
      {pc_ev(9100, Kind::calibration, "10 304.5x228", 5),
       "      9100 PC calibration 5 10 304.5x228"},
      {pc_ev(9101, Kind::calibration, "0 -", 9), "      9101 PC calibration 9 0 -"},
      {pc_ev(9104, Kind::calibration, "10 304.5x228 1.5mm", 5),
       "      9104 PC calibration 5 10 304.5x228 1.5mm"},
      {pc_ev(9105, Kind::calibration, "10 - 10.24", 3), "      9105 PC calibration 3 10 - 10.24"},
      {pc_ev(9106, Kind::calibration, "10 - 10.24 5", 3),
       "      9106 PC calibration 3 10 - 10.24 5"},
      {pc_ev(9102, Kind::target, "0.1 0.30000000000000004", 3),
       "      9102 PC target 3 0.1 0.30000000000000004"},
      {pc_ev(9103, Kind::point, "102 511.5", 3), "      9103 PC point 3 102 511.5"},
      {pc_ev(9200, Kind::panel, "304.5x228"), "      9200 PC panel 304.5x228"},
      {pc_ev(9201, Kind::serial, "SN 4711-A"), "      9201 PC serial SN 4711-A"},
      // Any text stays on its line and reads back as itself: a backslash, control characters,
      // blanks at either end, a '#' that would start a comment, UTF-8.
      {pc_ev(9202, Kind::operator_name, " J\\. M\xC3\xBCller\t"),
       "      9202 PC operator \\x20J\\\\. M\xC3\xBCller\\t"},
      {pc_ev(9203, Kind::note, "cracked\r\nat #3 \x1B[31m\x7F "),
       "      9203 PC note cracked\\r\\nat \\x233 \\x1B[31m\\x7F\\x20"},
  };
  // The newest version, which holds touchcal's calibration.
  std::string text = capture::header(capture::format_version);
  std::vector<Event> events;
  for (const Row& row : rows) {
    EXPECT_EQ(capture::format(row.event), row.line);
    // format gives a line without its end, so the newline is added here. Without it the events
    // would run together into one line.
    text += capture::format(row.event) + "\n";
    events.push_back(row.event);
  }
  // All rows are parsed as one file, so this also shows that no event disturbs the one after it,
  // whatever its kind or text.
  const capture::Parsed parsed = capture::parse(text);
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.version, capture::format_version);
  EXPECT_EQ(parsed.events, events);
}

// A calibration line names its grid, margin, panel, limit and misclick distance; one written
// before the last two were recorded names neither, and its readers assume touchcal's defaults.
TEST(CaptureFormat, ACalibrationNamesItsLimitWhenTheCaptureHoldsOne) {
  // Four combinations of the optional fields: panel and limit in mm, limit without a panel, panel
  // without a limit, and a misclick distance behind a limit. A "-" holds the panel's place, so the
  // fields after it keep their positions.
  const capture::Parsed parsed = capture::parse(
      "touchbench-capture 3\n"
      "1 PC calibration 5 10 304x228 1.5mm\n"
      "2 PC calibration 3 12.5 - 10.24\n"
      "3 PC calibration 9 0 300x225\n"
      "4 PC calibration 4 10 - 3 7.5\n");
  // These two stop the test on failure, because the checks below index the events directly and
  // would read past the end of a shorter vector.
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  ASSERT_EQ(parsed.events.size(), 4u);
  // The initialiser goes by position: targets a side, margin, whether a panel is given and its
  // width and height, whether a limit is given, its number, and whether that number is in mm.
  // "1.5mm" thus gives true, 1.5, true.
  EXPECT_EQ(capture::calibration_of(parsed.events[0]),
            (pc::GivenCalibration{5, 10, true, 304, 228, true, 1.5, true}));
  // With "-" for the panel the size stays 0 by 0 and its flag is false, so a reader must look at
  // the flag and not at the numbers. A limit without "mm" is in controller units, hence the last
  // false.
  EXPECT_EQ(capture::calibration_of(parsed.events[1]),
            (pc::GivenCalibration{3, 12.5, false, 0, 0, true, 10.24, false}));
  EXPECT_EQ(capture::calibration_of(parsed.events[2]),
            (pc::GivenCalibration{9, 0, true, 300, 225, false, 0, false}));
  // The last pair says whether a misclick distance was given and what it is. The three shorter
  // initialisers above leave it out, so there it has to equal the type's defaults.
  EXPECT_EQ(capture::calibration_of(parsed.events[3]),
            (pc::GivenCalibration{4, 10, false, 0, 0, true, 3, false, true, 7.5}));
}

TEST(CaptureFormat, ReadsWhatAPersonMightHaveEdited) {
  // The header need not be the first line of the file: blank lines and comments before it are
  // skipped. Fields may be split by tabs or several blanks, hex digits may be lower case, and a
  // single digit is enough, so "b" reads as 0x0B.
  const capture::Parsed parsed = capture::parse(
      "\r\n# a note before the header\n"
      "touchbench-capture 1\r\n"
      "\n"
      "   # indented comment\n"
      "7\tCOM2   rx  c5  \r\n"
      "8 COM1 mcr b\n");
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.version, 1);
  EXPECT_EQ(parsed.events,
            (std::vector<Event>{ev(7, 1, Kind::rx, 0xC5), ev(8, 0, Kind::modem_control, 0x0B)}));
}

// Carriage returns inside a line separate its fields as blanks do, so that what was read is
// written back as text that reads the same.
TEST(CaptureFormat, CarriageReturnsAreBlanks) {
  // The run of carriage returns behind "1.1" must not end up in the program's text, and the ones
  // inside the second line must split it into the same four fields that blanks would.
  const capture::Parsed parsed =
      capture::parse("touchbench-capture 2\n0 PC program touchtest 1.1\r\r\r\n1\rCOM1 tx\r49\r\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  ASSERT_EQ(parsed.events.size(), 2u);
  EXPECT_EQ(parsed.events[0].text, "touchtest 1.1");
  EXPECT_EQ(parsed.events[1].value, 0x49u);
}

// Each refusal is pinned to its full wording, line number included, since that message is what a
// person has to mend the file by. Changing a message in the parser means changing its rows here.
TEST(CaptureFormat, RefusesWhatItCannotRead) {
  struct Row {
    std::string text;
    std::string error;
  };
  const std::string h = "touchbench-capture 1\n";
  const std::string h2 = "touchbench-capture 2\n";
  const std::string h3 = "touchbench-capture 3\n";
  const std::string h4 = "touchbench-capture 4\n";
  const std::string calibration_wants =
      "line 2: calibration wants targets a side (3 to 9), a margin (0 to 40), a panel size in mm "
      "or -, a limit in controller units or mm and a misclick distance (percent), e.g. 5 10 "
      "304x228 2mm 5";
  const std::vector<Row> rows = {
      {"", "not a capture: it is empty"},
      {"# only a comment\n", "not a capture: it is empty"},
      {"1 COM1 tx 49\n", "line 1: not a capture: the first line is not \"touchbench-capture 4\""},
      {"touchbench-capture 5\n",
       "line 1: format version 5 is not known (this program reads 1 to 4)"},
      {"touchbench-capture 0\n",
       "line 1: format version 0 is not known (this program reads 1 to 4)"},
      // What is said of the panel is of version 4.
      {h3 + "0 PC panel 304x228\n", "line 2: no such event: panel"},
      {h3 + "0 PC note a\n", "line 2: no such event: note"},
      {h4 + "0 PC panel -\n", "line 2: panel wants its width and height in mm, e.g. 304x228"},
      {h4 + "0 PC panel 304\n", "line 2: panel wants its width and height in mm, e.g. 304x228"},
      {h4 + "0 COM1 serial a\n", "line 2: serial belongs to PC, not to a port"},
      {h4 + "0 PC operator\n",
       "line 2: operator wants a text, with \\\\, \\n, \\r, \\t or \\xHH for a backslash or a "
       "control character"},
      {h4 + "0 PC note a\\qb\n",
       "line 2: note wants a text, with \\\\, \\n, \\r, \\t or \\xHH for a backslash or a "
       "control character"},
      {h4 + "0 PC note a\\x4\n",
       "line 2: note wants a text, with \\\\, \\n, \\r, \\t or \\xHH for a backslash or a "
       "control character"},
      {h4 + "0 PC serial ab\\\n",
       "line 2: serial wants a text, with \\\\, \\n, \\r, \\t or \\xHH for a backslash or a "
       "control character"},
      // A calibration is a version 3 event.
      {h2 + "0 PC calibration 5 10 -\n", "line 2: no such event: calibration"},
      {h2 + "0 PC target 1 0.1 0.1\n", "line 2: no such event: target"},
      {h3 + "0 COM1 target 1 0.1 0.1\n", "line 2: target belongs to PC, not to a port"},
      {h3 + "0 PC calibration 2 10 -\n", calibration_wants},
      {h3 + "0 PC calibration 5 41 -\n", calibration_wants},
      {h3 + "0 PC calibration 5 10,5 -\n", calibration_wants},
      {h3 + "0 PC calibration 5 10 0x228\n", calibration_wants},
      {h3 + "0 PC calibration 5 10\n", calibration_wants},
      // The limit: above 0, a number or one of mm, and in mm only with a panel size.
      {h3 + "0 PC calibration 5 10 - 0\n", calibration_wants},
      {h3 + "0 PC calibration 5 10 - -3\n", calibration_wants},
      {h3 + "0 PC calibration 5 10 - 0mm\n", calibration_wants},
      {h3 + "0 PC calibration 5 10 - mm\n", calibration_wants},
      {h3 + "0 PC calibration 5 10 - 2cm\n", calibration_wants},
      {h3 + "0 PC calibration 5 10 - nan\n", calibration_wants},
      {h3 + "0 PC calibration 5 10 - 1e7\n", calibration_wants},
      {h3 + "0 PC calibration 5 10 - 2 0\n", calibration_wants},
      {h3 + "0 PC calibration 5 10 - 2 101\n", calibration_wants},
      {h3 + "0 PC calibration 5 10 - 2 5%\n", calibration_wants},
      {h3 + "0 PC calibration 5 10 - 2 5 1\n", calibration_wants},
      {h3 + "0 PC calibration 5 10 - 2mm\n",
       "line 2: calibration's limit 2mm is in mm: it needs a panel size"},
      {h3 + "0 PC target 0 0.1 0.1\n",
       "line 2: target wants its number (1 to 81) and its place as fractions, e.g. 3 0.1 0.5"},
      {h3 + "0 PC target 1 1.5 0.1\n",
       "line 2: target wants its number (1 to 81) and its place as fractions, e.g. 3 0.1 0.5"},
      {h2 + "0 PC point 1 100 100\n", "line 2: no such event: point"},
      {h3 + "0 PC point 82 100 100\n",
       "line 2: point wants its target's number (1 to 81) and its place in controller units, "
       "e.g. 3 102 511.5"},
      {h3 + "0 PC point 1 -1 100\n",
       "line 2: point wants its target's number (1 to 81) and its place in controller units, "
       "e.g. 3 102 511.5"},
      {h3 + "0 PC target 1 nan 0.1\n",
       "line 2: target wants its number (1 to 81) and its place as fractions, e.g. 3 0.1 0.5"},
      // A version 1 file holds the ports' events only.
      {h + "0 PC key 1B\n", "line 2: the port is neither COM1 nor COM2"},
      {h + "0 COM1 key 1B\n", "line 2: no such event: key"},
      {h2 + "1 COM3 tx 49\n", "line 2: the port is neither COM1, COM2 nor PC"},
      {h2 + "0 PC rx 1B\n", "line 2: rx belongs to a port, not to PC"},
      {h2 + "0 COM2 key 1B\n", "line 2: key belongs to PC, not to a port"},
      {h2 + "0 PC key 100\n", "line 2: key wants one byte in hex, e.g. 1B"},
      {h2 + "0 PC key\n", "line 2: key wants one byte in hex, e.g. 1B"},
      {h2 + "0 PC program touchtest\n",
       "line 2: program wants a name and a version, e.g. touchtest 1.1"},
      {h2 + "0 PC started 2026-12-24 02:54:15\n",
       "line 2: started wants a UTC time, e.g. 2026-12-24T02:54:15Z"},
      {h2 + "0 PC started 2026-12-24T02:54:15\n",
       "line 2: started wants a UTC time, e.g. 2026-12-24T02:54:15Z"},
      {h2 + "0 PC video ega\n", "line 2: video wants vga or hercules"},
      {h2 + "0 PC tolerances 12\n", "line 2: tolerances want H and V in decimal, e.g. 12 12"},
      {h2 + "0 PC tolerances 12 +3\n", "line 2: tolerances want H and V in decimal, e.g. 12 12"},
      {h2 + "0 PC tolerances 12 0x3\n", "line 2: tolerances want H and V in decimal, e.g. 12 12"},
      {h2 + "0 PC tolerance X 3\n", "line 2: tolerance wants H or V and a decimal, e.g. H 25"},
      {h2 + "0 PC tolerance H\n", "line 2: tolerance wants H or V and a decimal, e.g. H 25"},
      {h2 + "0 PC tolerance V 3 4\n", "line 2: tolerance wants H or V and a decimal, e.g. H 25"},
      {h + "1 COM3 tx 49\n", "line 2: the port is neither COM1 nor COM2"},
      {h + "-1 COM1 tx 49\n", "line 2: the time is not a number of microseconds"},
      {h + "1.5 COM1 tx 49\n", "line 2: the time is not a number of microseconds"},
      {h + "1000000000000001 COM1 tx 49\n",
       "line 2: the time is beyond 1000000000000000 microseconds"},
      {h + "9223372036854775807 COM1 rx 49\n",
       "line 2: the time is beyond 1000000000000000 microseconds"},
      {h + "99999999999999999999 COM1 rx 49\n", "line 2: the time is not a number of microseconds"},
      {h + "1 COM1 lost 4294967296\n", "line 2: lost wants a number of events"},
      {h + "1 COM1\n", "line 2: an event needs a time, a port and a kind"},
      {h + "1 COM1 rts 01\n", "line 2: no such event: rts"},
      {h + "1 COM1 tx\n", "line 2: tx wants one byte in hex, e.g. 0B"},
      {h + "1 COM1 rx 100\n", "line 2: rx wants one byte in hex, e.g. 0B"},
      {h + "1 COM1 rx 4G\n", "line 2: rx wants one byte in hex, e.g. 0B"},
      {h + "1 COM1 mcr 01 02\n", "line 2: mcr wants one byte in hex, e.g. 0B"},
      {h + "1 COM1 hook now\n", "line 2: hook takes no value"},
      {h + "1 COM1 lost many\n", "line 2: lost wants a number of events"},
      {h + "\n1 COM1 settings 9600 8X1\n",
       "line 3: settings want a baud rate and data bits, parity and stop bits, e.g. 9600 8N1"},
      {h + "1 COM1 settings 9600 9N1\n",
       "line 2: settings want a baud rate and data bits, parity and stop bits, e.g. 9600 8N1"},
      {h + "1 COM1 settings 8N1\n",
       "line 2: settings want a baud rate and data bits, parity and stop bits, e.g. 9600 8N1"},
  };
  for (const Row& row : rows) {
    const capture::Parsed parsed = capture::parse(row.text);
    EXPECT_EQ(parsed.error, row.error) << row.text;
    // A refused file yields no events at all, so a caller cannot go on with part of one by
    // mistake.
    EXPECT_TRUE(parsed.events.empty()) << row.text;
  }
  // A file that cannot be opened is reported through the same error member as bad text. The
  // wording is left open here; it only has to be non-empty.
  EXPECT_NE(capture::read_file("/nonexistent/capture.txt").error, "");
}

TEST(CaptureFormat, TheReplayedPortFallsBackToTheOnlyOneInTheCapture) {
  // COM1's events lie on both sides of COM2's, so picking one port also has to keep the order of
  // what remains.
  const std::vector<Event> both = {ev(1, 0, Kind::tx, 1), ev(2, 1, Kind::tx, 2),
                                   ev(3, 0, Kind::rx, 3)};
  const std::vector<Event> com2 = {ev(2, 1, Kind::tx, 2)};
  // The PC's own events are no port's.
  EXPECT_EQ(capture::events_for_port(
                {ev(0, capture::port_pc, Kind::key, 0x1B), ev(2, 1, Kind::tx, 2)}, 0),
            com2);
  // When the port asked for has events, there is no fallback: COM2's event is dropped and times 1
  // and 3 remain, in that order.
  EXPECT_EQ(capture::events_for_port(both, 0),
            (std::vector<Event>{ev(1, 0, Kind::tx, 1), ev(3, 0, Kind::rx, 3)}));
  EXPECT_EQ(capture::events_for_port(both, 1), com2);
  // COM1 is asked for but the capture holds COM2 alone, so COM2's events are returned with their
  // port number unchanged.
  EXPECT_EQ(capture::events_for_port(com2, 0), com2);
  EXPECT_EQ(capture::events_for_port(com2, 1), com2);
  EXPECT_TRUE(capture::events_for_port({}, 0).empty());
}

// A ring of 8 slots takes 8 events; the rest are counted and said in one line per port and
// one for the PC's own.
TEST(CaptureRecorder, AFullRingCountsWhatItLost) {
  const auto path = temp_path("lost");
  // The recorder's clock reads this variable by reference, so it is declared outside the block and
  // outlives the recorder. The block's end destroys the recorder before the file is read back.
  int64_t now = 0;
  {
    capture::Recorder recorder([&] { return now; }, 8);
    ASSERT_TRUE(recorder.open(path));
    // Times and values run from 0 to 19. The ring keeps 0 to 7 and loses the twelve from 8 to 19,
    // which alternate between the ports: six for COM1 and six for COM2. This holds only if nothing
    // empties the ring before the flush below.
    for (int i = 0; i < 20; ++i, ++now) recorder.record(i % 2, Kind::rx, static_cast<uint32_t>(i));
    recorder.record(pc_ev(now, Kind::key, "", 0x41));  // the PC's own events are counted apart
    // Twelve from the ports and one of the PC's own.
    EXPECT_EQ(recorder.lost(), 13u);
    recorder.flush();
    // No flush follows, so this event reaches the file only if destroying the recorder writes out
    // what is still in the ring.
    recorder.record(0, Kind::tx, 0x51);  // room again after the flush
  }
  const capture::Parsed parsed = capture::read_file(path);
  ASSERT_EQ(parsed.error, "");
  std::vector<Event> expected;
  for (int i = 0; i < 8; ++i) expected.push_back(ev(i, uint8_t(i % 2), Kind::rx, uint32_t(i)));
  // The lost lines come after the events that were kept and before anything recorded later, so a
  // reader meets the gap where it happened. The clock stood at 20 from the end of the loop on,
  // which is why all four share that time.
  expected.push_back(ev(20, 0, Kind::lost, 6));
  expected.push_back(ev(20, 1, Kind::lost, 6));
  expected.push_back(ev(20, capture::port_pc, Kind::lost, 1));
  expected.push_back(ev(20, 0, Kind::tx, 0x51));
  EXPECT_EQ(parsed.events, expected);
  std::filesystem::remove(path);
}

// Producers on several threads (as the lines' reader threads and the program are) while a
// writer flushes: every event is written once, in its thread's order, or counted as lost.
thread_local int64_t stamp = -1;  // each producer's thread and event number, as its time

TEST(CaptureRecorder, EventsFromManyThreadsAreWrittenOnceInOrderOrCounted) {
  const auto path = temp_path("threads");
  constexpr int64_t threads = 4, each = 20000;
  {
    // The clock returns a thread_local, so it gives the producer's stamp only when record calls it
    // on the recording thread. Reading the clock later, in flush, would see the writer thread's
    // own copy instead.
    capture::Recorder recorder([] { return stamp; }, 1024);
    ASSERT_TRUE(recorder.open(path));
    std::atomic<bool> done{false};
    // Flushes without pause, so the ring is emptied while four threads are filling it. With 1024
    // slots for 80000 events it can still run full, and the test allows for that.
    std::thread writer([&] {
      while (!done) recorder.flush();
    });
    std::vector<std::thread> producers;
    for (int64_t t = 0; t < threads; ++t) {
      // The thread number is captured by value, since the loop changes it while the thread runs.
      // The recorder is shared by reference.
      producers.emplace_back([&recorder, t] {
        for (int64_t i = 0; i < each; ++i) {
          // Must be set before record, which takes its time from it. The upper bits hold the
          // thread and the lower 32 its event number. The largest stamp, 3 << 32 | 19999, is
          // 12884921887, far below the 1000000000000000 microseconds the reader accepts.
          stamp = t << 32 | i;
          recorder.record(t % 2, Kind::rx, static_cast<uint32_t>(i & 0xFF));
        }
      });
    }
    for (auto& p : producers) p.join();
    // Set only after the producers have joined, so flushing overlaps all of their recording. The
    // writer has to be joined before the block ends, because it uses the recorder. Events that
    // arrive after its last flush are left for the recorder's destruction to write.
    done = true;
    writer.join();
  }
  const capture::Parsed parsed = capture::read_file(path);
  ASSERT_EQ(parsed.error, "");
  // Starts at -1 so that event number 0 counts as later than nothing.
  std::vector<int64_t> last(threads, -1);
  uint64_t written = 0, lost = 0;
  for (const Event& e : parsed.events) {
    // A lost line is written by the recorder and carries no producer's stamp, so it is counted
    // before the time is taken apart.
    if (e.kind == Kind::lost) {
      lost += e.value;
      continue;
    }
    // Undoes the stamp: 8589934599 gives thread 2 and event 7.
    const int64_t t = e.time_us >> 32, i = e.time_us & 0xFFFFFFFF;
    // Stops the test on failure, because t indexes last just below.
    ASSERT_LT(t, threads);
    // Strictly greater refuses both a repeated event and one out of order, yet allows gaps, which
    // the lost counts have to explain.
    EXPECT_GT(i, last[t]) << "thread " << t;
    EXPECT_EQ(e.value, static_cast<uint32_t>(i & 0xFF));
    last[t] = i;
    ++written;
  }
  // How many are written and how many lost differs from run to run; only their sum, 80000, is
  // fixed. An event dropped without being counted shows up here.
  EXPECT_EQ(written + lost, uint64_t{threads * each});
  std::filesystem::remove(path);
}

// A file that cannot be created, or whose writes fail, is said once; recording goes on.
TEST(CaptureRecorder, AFileThatCannotBeWrittenIsSaidOnce) {
  struct Row {
    std::string path;
    std::string said;
  };
  const std::vector<Row> rows = {
      {"/nonexistent/capture.txt",
       "capture /nonexistent/capture.txt: not written: No such file or directory"},
      // Only a regular file is written: a device is refused before it is opened.
      {"/dev/full", "capture /dev/full: not written: Is a character device, not a regular file"},
  };
  for (const Row& row : rows) {
    // Declared outside the recorder's block, so a second message during its destruction would be
    // caught as well.
    std::vector<std::string> said;
    {
      capture::Recorder recorder([] { return int64_t{0}; }, 16,
                                 [&](const std::string& line) { said.push_back(line); });
      EXPECT_FALSE(recorder.open(row.path)) << row.path;
      // A hundred events into sixteen slots: with no file to write to, a full ring must neither
      // block the caller nor add another message.
      for (int i = 0; i < 100; ++i) recorder.record(0, Kind::rx, 0x55);
      recorder.flush();
      EXPECT_FALSE(recorder.writing());
    }
    EXPECT_EQ(said, std::vector<std::string>{row.said});
  }
}

// A capture that stops taking writes while the program runs (here the process may write no
// more than 4 KiB to a file, as on a full disk) is said once, with the system's reason, and
// recording goes on into nothing.
TEST(CaptureRecorder, AWriteThatFailsMidwayIsSaidOnce) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("capture-full-" + std::to_string(getpid())))
          .string();
  std::vector<std::string> said;
  // The limit and the signal handler belong to the whole process, so both are saved here and put
  // back before the test ends. Otherwise later tests could not write their files.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // Past the limit a write fails with EFBIG, once SIGXFSZ no longer ends the process.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays as it was, which is what lets an
  // unprivileged process raise the soft one again afterwards.
  rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  {
    capture::Recorder recorder([] { return int64_t{0}; }, 1024,
                               [&](const std::string& line) { said.push_back(line); });
    // Opening succeeds, unlike in the test above: the failure comes only once enough has been
    // written.
    EXPECT_TRUE(recorder.open(path));
    // Each event takes 22 bytes with its line end, so one round of 500 is 11000 bytes and already
    // goes past 4096. The later rounds show that nothing more is said. A round fits the 1024
    // slots, so a full ring plays no part in the first failure.
    for (int round = 0; round < 20; ++round) {
      for (int i = 0; i < 500; ++i) recorder.record(0, Kind::rx, 0x55);
      recorder.flush();
    }
    EXPECT_FALSE(recorder.writing());
  }
  setrlimit(RLIMIT_FSIZE, &before);
  // Put back after the limit is lifted, so that at no moment could a write past the small limit
  // end the process.
  std::signal(SIGXFSZ, old_handler);
  // The reason is taken from strerror, not spelled out, so the test follows the system's own
  // wording.
  EXPECT_EQ(said,
            std::vector<std::string>{"capture " + path + ": not written: " + std::strerror(EFBIG)});
  std::filesystem::remove(path);
}

}  // namespace
