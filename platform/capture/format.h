#pragma once
// A capture of the serial lines: every event of every line as the program saw it, with its
// time, written to a plain-text file that a person can read and a script can parse, and read
// back for a replay.
//
//   touchbench-capture 1
//   # comments start with '#'
//       100215 COM1 settings 9600 8N1
//       100215 COM1 hook
//       100215 COM1 ier 01
//       100215 COM1 mcr 08
//       101259 COM1 tx 49
//       204301 COM1 rx CF
//
// The first line names the format and its version. Every other line is blank, a comment, or
// one event: the time in microseconds since the program started, the port (COM1 or COM2),
// the event and its value:
//
//   settings BAUD DPS  the line settings were programmed: baud rate, data bits, parity (N, O,
//                      E), stop bits, e.g. "settings 1200 7N1"
//   mcr HH             the modem control register was written (hex; DTR 01, RTS 02, OUT2 08)
//   ier HH             the interrupt enable register was written (hex)
//   hook               the receive interrupt was hooked
//   release            ... and released
//   tx HH              the program wrote this byte to the transmitter (hex)
//   rx HH              this byte was received and handed to the program (hex)
//   lost N             N events of this port are missing here: the recording buffer was full
//                      (from version 2 on also on PC, for the PC's own events)
//
// From version 2 on, events that belong to no port carry PC in the port field:
//
//   program NAME VERSION  the program that recorded, e.g. "program touchtest 1.1"
//   started TIME          the wall-clock time it started, UTC, e.g. "started 2026-12-24T02:54:15Z"
//   video vga|hercules    the video adapter
//   tolerances H V        the tolerances read at start-up (decimal)
//   key HH                a key byte the program read (hex), at the time it arrived; an extended
//                         key is two: 00 and its scan code
//   tolerance H|V N       a tolerance typed, now in force (decimal)
//
// From version 3 on, touchcal's calibration:
//
//   calibration N M PANEL LIMIT MISCLICK
//                         a calibration starts: N targets a side (3 to 9), a margin of M
//                         percent of each side (0 to 40), the panel's size in mm, WxH, or "-",
//                         the limit for every target's leave-one-out error, in controller
//                         units ("10.24") or in mm ("1.5mm", with a panel size), and the
//                         misclick distance in percent of the larger range (above 0, at most
//                         100). Captures made before these were recorded end the line at PANEL
//                         (or at LIMIT): their readers assume touchcal's defaults.
//   target K X Y          target K (from 1) is shown, centred at the fractions X and Y of the
//                         width and height (0 to 1)
//   point K X Y           the point taken for target K, in controller units (0 to 4095); a
//                         later one for the same K takes its place
//
// From version 4 on, what was said of the panel on the command line:
//
//   panel WxH             the panel's width and height in mm, e.g. "panel 304x228"
//   serial TEXT           the panel's serial number,
//   operator TEXT         who tested it, and
//   note TEXT             a note: TEXT is the rest of the line, with a backslash, a control
//                         character and a blank at either end written as an escape (\\, \n,
//                         \r, \t, \xHH), so that any text stays one line and reads back as
//                         itself
//
// Version 1, 2 and 3 files, which hold none of these (version 1 and 2 no calibration, version 1
// only the ports' events), are read as well.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logbook.h"
#include "platform/serial.h"

namespace capture {

enum class Kind : uint8_t {
  settings,
  modem_control,
  interrupt_enable,
  hook,
  release,
  tx,
  rx,
  lost,
  // The PC's own events (port_pc), from version 2 on.
  program,
  started,
  video,
  tolerances,
  key,
  tolerance,
  // From version 3 on.
  calibration,
  target,
  point,
  // From version 4 on.
  panel,
  serial,
  operator_name,
  note
};

inline constexpr uint8_t port_pc = 2;

struct Event {
  int64_t time_us = 0;
  uint8_t port = 0;  // 0 COM1, 1 COM2, port_pc
  Kind kind = Kind::tx;
  uint32_t value = 0;         // the byte, the register's value, the number of events lost, the key
  pc::LineSettings settings;  // Kind::settings only
  // program: "NAME VERSION"; started: the ISO 8601 time; video: "vga" or "hercules";
  // tolerance: "H" or "V"; calibration: "M PANEL [LIMIT [MISCLICK]]" as written, e.g.
  // "10 304x228 2mm 5", "10 - 10.24", "10 -";
  // target: "X Y" as written, e.g. "0.1 0.3"; panel: "WxH" as written; serial, operator_name
  // and note: the text itself, unescaped. value holds calibration's N and target's K.
  std::string text;
  // tolerances: both; tolerance: the one that text names
  int32_t h_tolerance = 0;
  int32_t v_tolerance = 0;
  bool operator==(const Event&) const = default;
};

// What a calibration event (a parsed one) names, and a target event's fractions.
pc::GivenCalibration calibration_of(const Event& event);
void target_of(const Event& event, double& x, double& y);

inline constexpr std::string_view format_name = "touchbench-capture";
inline constexpr int format_version = 4;  // the newest; 1 to 4 are read
// What a capture without a calibration is written as; touchcal's captures are version 3, and a
// capture that says what the panel is (panel, serial, operator, note) version 4.
inline constexpr int plain_format_version = 2;
inline constexpr int panel_format_version = 4;

// The text of a serial, operator or note event as its line holds it, and back: false when the
// line's text holds an escape that is not one.
std::string escape_text(std::string_view text);
bool unescape_text(std::string_view written, std::string& text);

// The header line and the comments that explain the fields, each line ending in '\n'.
std::string header(int version = plain_format_version);
// One event as its line, without the '\n'.
std::string format(const Event& event);

struct Parsed {
  std::vector<Event> events;
  std::string error;  // empty when the text parsed; else "line N: what is wrong"
  int version = 0;    // of the format, from the first line
  // Read in spite of it: "line N is cut short (it has no line end): read up to line N-1"
  std::string warning;
  bool ok() const { return error.empty(); }
};
Parsed parse(std::string_view text);

// Capture text taken a line at a time, for a reader that need not hold every event; parse()
// is this over a whole text.
class LineReader {
 public:
  enum class Result { event, nothing, error };
  LineReader() = default;
  // For lines from the middle of a file of this version, past its first line.
  explicit LineReader(int version) : version_(version), line_number_(1) {}
  // One line, without its '\n': an event, nothing (the header, a blank line, a comment), or an
  // error, after which the reader takes nothing more.
  Result line(std::string_view text, Event& event);
  // After the last line: false when the text held no header.
  bool finish();
  const std::string& error() const { return error_; }  // "line N: what is wrong"
  int version() const { return version_; }             // 0 until the header
  int line_number() const { return line_number_; }

 private:
  int version_ = 0;
  int line_number_ = 0;
  std::string error_;
};
// Reads and parses a capture file; the error names what went wrong (the file's reason or the
// line).
// Only a regular file of at most max_file_bytes is read; stop, called between blocks, ends the
// reading early (the program is asked to end) with an error.
inline constexpr int64_t max_file_bytes = int64_t{256} << 20;  // 256 MiB
inline constexpr size_t max_line_bytes = size_t{64} << 10;     // 64 KiB
Parsed read_file(const std::string& path, const std::function<bool()>& stop = {});
// The same, giving each event to `each` as it is read instead of keeping it. With keep, the
// file stays open for reading again: *keep is its descriptor (-1 when it was not read), and
// *kept_bytes the length of its whole lines.
Parsed read_file(const std::string& path, const std::function<bool()>& stop,
                 const std::function<void(const Event&)>& each, int* keep = nullptr,
                 uint64_t* kept_bytes = nullptr);
// Times are microseconds from 0 to this (about 31 years); a line beyond it is an error.
inline constexpr int64_t max_time_us = 1'000'000'000'000'000;

// The events that a replay on `port` plays: that port's, or, when the capture has none of its
// own, those of the only port that it has. The PC's own events belong to neither.
std::vector<Event> events_for_port(const std::vector<Event>& events, int port);

}  // namespace capture
