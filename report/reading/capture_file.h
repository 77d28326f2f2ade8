#pragma once
// A capture's text, from a file or from memory, parsed a line at a time and handed on as
// events, so that a capture of any length is never whole in memory.

#include <string>
#include <string_view>

#include "platform/capture/format.h"

namespace report {

// What takes a capture's events, in order.
class EventReader {
 public:
  // Once the header has said it, before the events.
  virtual void set_format_version(int version) = 0;
  virtual void event(const capture::Event& e) = 0;

 protected:
  ~EventReader() = default;
};

struct FedCapture {
  bool read = false;  // every line was read, and the reader has had every event
  std::string error;  // else why: "line N: ..." or the file's reason
  // Read in spite of it: "line N is cut short (it has no line end): read up to line N-1"
  std::string warning;
  // The SHA-256 of every byte of the file (or text), in hex, when it was read.
  std::string sha256;
};

// The kinds of recording touchreport reads, as its "not a capture" says them.
std::string formats_read();

// Reads a capture file a line at a time (a regular file only) and gives its events to reader.
FedCapture feed_capture(const std::string& path, EventReader& reader);
// The same over capture text in memory.
FedCapture feed_capture_text(std::string_view text, EventReader& reader);

}  // namespace report
