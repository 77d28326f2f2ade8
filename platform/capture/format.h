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
// Version 1 files, which hold only the ports' events, are read as well.
//
// Recording is a decorator of any pc::SerialLine (CaptureLine). What it sees goes into a
// bounded, preallocated, lock-free buffer, so that the receive handler's path never waits and
// never allocates; the text is written to the file by flush(), which a writer thread on the
// host calls periodically and a simulated run calls itself.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
  tolerance
};

inline constexpr uint8_t port_pc = 2;

struct Event {
  int64_t time_us = 0;
  uint8_t port = 0;  // 0 COM1, 1 COM2, port_pc
  Kind kind = Kind::tx;
  uint32_t value = 0;         // the byte, the register's value, the number of events lost, the key
  pc::LineSettings settings;  // Kind::settings only
  // program: "NAME VERSION"; started: the ISO 8601 time; video: "vga" or "hercules";
  // tolerance: "H" or "V"
  std::string text;
  // tolerances: both; tolerance: the one that text names
  int32_t h_tolerance = 0;
  int32_t v_tolerance = 0;
  bool operator==(const Event&) const = default;
};

inline constexpr std::string_view format_name = "touchbench-capture";
inline constexpr int format_version = 2;  // written; 1 and 2 are read

// The header line and the comments that explain the fields, each line ending in '\n'.
std::string header();
// One event as its line, without the '\n'.
std::string format(const Event& event);

struct Parsed {
  std::vector<Event> events;
  std::string error;  // empty when the text parsed; else "line N: what is wrong"
  int version = 0;    // of the format, from the first line
  bool ok() const { return error.empty(); }
};
Parsed parse(std::string_view text);

// Capture text taken a line at a time, for a reader that need not hold every event; parse()
// is this over a whole text.
class LineReader {
 public:
  enum class Result { event, nothing, error };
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
// Times are microseconds from 0 to this (about 31 years); a line beyond it is an error.
inline constexpr int64_t max_time_us = 1'000'000'000'000'000;

// The events that a replay on `port` plays: that port's, or, when the capture has none of its
// own, those of the only port that it has. The PC's own events belong to neither.
std::vector<Event> events_for_port(const std::vector<Event>& events, int port);

// Writes events as capture text to a file. record() may be called from any thread, also with
// the interrupt lock held: it copies the event into a fixed ring of slots and returns, or
// counts it as lost when the ring is full. flush() empties the ring into the file; one thread
// at a time calls it.
class Recorder {
 public:
  using TimeSource = std::function<int64_t()>;  // microseconds since the program started
  using Say = std::function<void(const std::string&)>;

  // At 9600 baud a line carries at most 960 bytes a second: this holds more than two minutes
  // of them without a single flush.
  static constexpr size_t default_capacity = size_t{1} << 17;

  // capacity is rounded up to a power of two. say gets the one line about a file that cannot
  // be written (by default on stderr).
  explicit Recorder(TimeSource now, size_t capacity = default_capacity, Say say = {});
  ~Recorder();  // flushes and closes the file
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // A capture stops growing here: later events are counted, and said in `lost` lines at the
  // end.
  static constexpr uint64_t default_size_limit = uint64_t{1} << 30;  // 1 GiB
  void set_size_limit(uint64_t bytes) { size_limit_ = bytes; }

  // Creates the file, or takes an existing capture's place, and writes the header. Never
  // replaces a file that is not a capture (its first line is not the format line), never one
  // of not_over (the files being replayed), never follows a symbolic link at the path, and
  // writes only to a regular file. False, after one line said, when it cannot: the recording
  // then goes on into nothing.
  bool open(const std::string& path, const std::vector<std::string>& not_over = {});
  // A comment line in the file, e.g. what a port is: what was recorded before it is flushed
  // first. From the thread that flushes.
  void note(const std::string& text);

  int64_t now() const { return now_(); }
  void record(uint8_t port, Kind kind, uint32_t value = 0, const pc::LineSettings& settings = {});
  // An event as it is, with its own time: the PC's (a key that waited before it was read
  // carries the time it arrived). From one thread at a time, never with the interrupt lock
  // held: an event with text may allocate.
  void record(const Event& event);

  void flush();

  uint64_t lost() const;
  // False once the file could not be opened or written.
  bool writing() const { return file_ != nullptr; }

 private:
  struct Slot {
    std::atomic<size_t> sequence;
    Event event;
  };
  void write(const std::string& text);
  void fail(const std::string& what);
  bool room_for(uint64_t more) const;
  void count_lost_to_size(uint8_t port);
  // The longest lost line: kept free at the end of a full file for each port.
  static constexpr uint64_t lost_line_room = 40;

  const TimeSource now_;
  const Say say_;
  const size_t mask_;
  std::unique_ptr<Slot[]> slots_;
  // Bounded multi-producer queue: a slot is free for the producer at position p when its
  // sequence is p, and full for the consumer when it is p + 1.
  std::atomic<size_t> enqueue_{0};
  size_t dequeue_ = 0;  // the consumer's, under flush_mutex_
  void enqueue(const Event& event);

  std::atomic<uint64_t> lost_[3] = {0, 0, 0};  // COM1, COM2, PC
  std::atomic<uint64_t> lost_total_{0};

  std::mutex flush_mutex_;
  std::FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;  // said once
  uint64_t size_limit_ = default_size_limit;
  uint64_t bytes_ = 0;                 // written to the file so far
  uint64_t lost_to_size_[2] = {0, 0};  // events not written because the file is full
  bool full_ = false;                  // said once
};

// A line whose every event is recorded before (a byte received: after) it is passed on.
// The receive handler the program hooks is called from the line's own trampoline, which
// records the byte first. The UART's rules (platform/uart_rules.h) are the inner line's: its
// registers are the real ones, and its gate, hook and release decide what the trampoline gets.
class CaptureLine : public pc::SerialLine {
 public:
  CaptureLine(pc::SerialLine& inner, Recorder& recorder, uint8_t port);

  bool present() const override { return inner_.present(); }
  pc::LineSettings line_settings() const override { return inner_.line_settings(); }
  void set_line_settings(const pc::LineSettings& settings) override;
  uint8_t modem_control() const override { return inner_.modem_control(); }
  void set_modem_control(uint8_t mcr) override;
  uint8_t interrupt_enable() const override { return inner_.interrupt_enable(); }
  void set_interrupt_enable(uint8_t ier) override;
  bool transmitter_empty() override { return inner_.transmitter_empty(); }
  void transmit(uint8_t byte) override;
  int receive() override;
  void hook(pc::ReceiveHandler handler, void* context) override;
  void release() override;

  pc::SerialLine& inner() { return inner_; }

 private:
  static void trampoline(void* self, uint8_t byte);

  pc::SerialLine& inner_;
  Recorder& recorder_;
  const uint8_t port_;
  // Written only while the inner line delivers nothing (before its hook, after its release).
  pc::ReceiveHandler handler_ = nullptr;
  void* context_ = nullptr;
  bool hooked_ = false;
};

}  // namespace capture
