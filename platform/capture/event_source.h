#pragma once
// A capture's events read from any point on, one at a time and in the capture's order: what a
// replay plays as it goes, so that it need not hold the whole capture.
//
// A capture file is read through once before it plays (CaptureFile::open), which checks every
// line and leaves the file open; its events are then read again from there, by as many cursors
// as the replay needs, each with its own place in it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/format.h"

namespace capture {

class EventCursor {
 public:
  virtual ~EventCursor() = default;
  // The next event; false at the end.
  virtual bool next(Event& event) = 0;
  // Just after the event that next() gave last: a place to start another cursor at.
  virtual uint64_t position() const = 0;
};

class EventSource {
 public:
  virtual ~EventSource() = default;
  // A cursor at a position that a cursor of this source gave (0: the first event).
  virtual std::unique_ptr<EventCursor> at(uint64_t position) const = 0;
};

// Events held in memory.
class HeldEvents : public EventSource {
 public:
  explicit HeldEvents(std::vector<Event> events)
      : events_(std::make_shared<const std::vector<Event>>(std::move(events))) {}
  std::unique_ptr<EventCursor> at(uint64_t position) const override;

 private:
  std::shared_ptr<const std::vector<Event>> events_;
};

// A capture file, read through once and kept open.
class CaptureFile : public std::enable_shared_from_this<CaptureFile> {
 public:
  // Reads the file as read_file does, giving each event to `each` instead of keeping it.
  // nullptr when it cannot be read; `parsed` tells why (or, read, what it warns of: a cut).
  static std::shared_ptr<const CaptureFile> open(const std::string& path,
                                                 const std::function<bool()>& stop,
                                                 const std::function<void(const Event&)>& each,
                                                 Parsed& parsed);
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // The events of one port (0 COM1, 1 COM2), read again from the file as a cursor asks for
  // them. A line that no longer reads (the file changed) ends them there.
  std::shared_ptr<const EventSource> port(int port) const;

 private:
  CaptureFile(int fd, uint64_t length, int version) : fd_(fd), length_(length), version_(version) {}
  class Port;
  const int fd_;
  const uint64_t length_;  // the whole lines read
  const int version_;
};

}  // namespace capture
