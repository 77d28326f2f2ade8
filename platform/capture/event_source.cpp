#include "platform/capture/event_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace capture {

namespace {

class HeldCursor : public EventCursor {
 public:
  HeldCursor(std::shared_ptr<const std::vector<Event>> events, uint64_t position)
      : events_(std::move(events)), next_(position) {}
  bool next(Event& event) override {
    if (next_ >= events_->size()) return false;
    event = (*events_)[next_++];
    return true;
  }
  uint64_t position() const override { return next_; }

 private:
  std::shared_ptr<const std::vector<Event>> events_;
  uint64_t next_;
};

// One port's lines of a file, from a byte offset on, a block at a time.
class FileCursor : public EventCursor {
 public:
  FileCursor(int fd, uint64_t length, int version, uint8_t port, uint64_t position)
      : fd_(fd),
        length_(length),
        port_(port),
        reader_(position == 0 ? LineReader() : LineReader(version)),
        read_(position),
        after_(position) {}

  bool next(Event& event) override {
    for (;;) {
      const size_t end = text_.find('\n', start_);
      if (end == std::string::npos) {
        if (!fill()) return false;
        continue;
      }
      const std::string_view line(text_.data() + start_, end - start_);
      after_ += end + 1 - start_;
      start_ = end + 1;
      const LineReader::Result result = reader_.line(line, event);
      if (result == LineReader::Result::error) {
        done_ = true;
        return false;
      }
      if (result == LineReader::Result::event && event.port == port_) return true;
    }
  }
  uint64_t position() const override { return after_; }

 private:
  // More of the file behind what is left of the block.
  bool fill() {
    if (done_ || read_ >= length_) return false;
    text_.erase(0, start_);
    start_ = 0;
    const size_t block = 1 << 16;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block, length_ - read_));
    const size_t had = text_.size();
    text_.resize(had + want);
    ssize_t got;
    do {
      got = ::pread(fd_, text_.data() + had, want, static_cast<off_t>(read_));
    } while (got < 0 && errno == EINTR);
    if (got <= 0 || text_.size() > max_line_bytes + block + 2) {
      done_ = true;
      return false;
    }
    text_.resize(had + static_cast<size_t>(got));
    read_ += static_cast<uint64_t>(got);
    return true;
  }

  const int fd_;
  const uint64_t length_;
  const uint8_t port_;
  LineReader reader_;
  std::string text_;
  size_t start_ = 0;
  uint64_t read_;   // of the file, into text_
  uint64_t after_;  // the end of the last line taken
  bool done_ = false;
};

}  // namespace

std::unique_ptr<EventCursor> HeldEvents::at(uint64_t position) const {
  return std::make_unique<HeldCursor>(events_, position);
}

class CaptureFile::Port : public EventSource {
 public:
  Port(std::shared_ptr<const CaptureFile> file, uint8_t port)
      : file_(std::move(file)), port_(port) {}
  std::unique_ptr<EventCursor> at(uint64_t position) const override {
    return std::make_unique<FileCursor>(file_->fd_, file_->length_, file_->version_, port_,
                                        position);
  }

 private:
  std::shared_ptr<const CaptureFile> file_;
  uint8_t port_;
};

std::shared_ptr<const CaptureFile> CaptureFile::open(const std::string& path,
                                                     const std::function<bool()>& stop,
                                                     const std::function<void(const Event&)>& each,
                                                     Parsed& parsed) {
  int fd = -1;
  uint64_t length = 0;
  parsed = read_file(path, stop, each, &fd, &length);
  if (!parsed.ok() || fd < 0) return nullptr;
  return std::shared_ptr<const CaptureFile>(new CaptureFile(fd, length, parsed.version));
}

std::shared_ptr<const EventSource> CaptureFile::port(int port) const {
  return std::make_shared<Port>(shared_from_this(), static_cast<uint8_t>(port & 1));
}

CaptureFile::~CaptureFile() {
  ::close(fd_);
}

}  // namespace capture
