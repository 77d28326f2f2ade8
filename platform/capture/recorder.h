#pragma once
// Writes a capture (format.h) while the program runs.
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
#include <vector>

#include "platform/capture/format.h"
#include "platform/serial.h"

namespace capture {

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
  // The header names `version` (format.h: 2, or 3 for a capture with a calibration).
  bool open(const std::string& path, const std::vector<std::string>& not_over = {},
            int version = plain_format_version);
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
  bool writing() const { return fd_ >= 0 && !broken_; }

 private:
  struct Slot {
    std::atomic<size_t> sequence;
    Event event;
  };
  // Lines for the file, and the port of each, so that what cannot be written is counted.
  struct Text {
    std::string text;
    std::vector<std::pair<size_t, uint8_t>> ends;  // where each line ends, and its port
    void add(const std::string& line, uint8_t port);
    void clear();
  };
  // Whole lines only: a write that fails midway is cut back to the last whole line that
  // leaves room for the lost lines (keep_room), and what did not fit is counted for them.
  void write(Text& text, bool keep_room = true);
  void fail(const std::string& what);
  void close_file();
  bool room_for(uint64_t more) const;
  void count_lost_to_size(uint8_t port);
  // The longest lost line: kept free at the end of a full file for each port and the PC.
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
  int fd_ = -1;
  std::string path_;
  bool failed_ = false;  // said once
  bool broken_ = false;  // a write failed: the file is kept for its lost lines
  uint64_t size_limit_ = default_size_limit;
  uint64_t bytes_ = 0;  // of whole lines in the file
  // Events not written, the file being full or its writes failing: COM1, COM2, PC
  uint64_t lost_to_size_[3] = {0, 0, 0};
  bool full_ = false;  // said once
  Text text_;          // the flush's, kept for its room
};

}  // namespace capture
