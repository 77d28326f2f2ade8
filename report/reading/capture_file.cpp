#include "report/reading/capture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "report/reading/sha256.h"

namespace report {

namespace {

// A file that is no capture at all: what touchreport reads, in place of the first line it
// wanted, or beside "it is empty".
std::string with_formats(const std::string& error) {
  const std::string wanted = "not a capture: the first line is not";
  if (const size_t at = error.find(wanted); at != std::string::npos)
    return error.substr(0, at) + "not a capture: touchreport reads " + formats_read();
  if (error.find("not a capture: ") != std::string::npos)
    return error + "; touchreport reads " + formats_read();
  return error;
}

// Feeds capture text to a reader; false with error set at the first line that is wrong.
class Feeder {
 public:
  explicit Feeder(EventReader& reader) : reader_(reader) {}

  bool line(std::string_view text) {
    const capture::LineReader::Result r = lines_.line(text, event_);
    if (r == capture::LineReader::Result::error) return false;
    if (lines_.version() != version_) {
      version_ = lines_.version();
      reader_.set_format_version(version_);
    }
    if (r == capture::LineReader::Result::event) reader_.event(event_);
    return true;
  }

  FedCapture finish() {
    FedCapture out;
    out.read = lines_.finish();
    if (!out.read) out.error = with_formats(lines_.error());
    return out;
  }

  std::string error() const { return lines_.error(); }
  int line_number() const { return lines_.line_number(); }

 private:
  capture::LineReader lines_;
  EventReader& reader_;
  capture::Event event_;
  int version_ = 0;
};

// A last line without its line end was cut there (a full disk, a program killed), unless it
// is the only one: what comes before it is read, and the cut said.
std::string cut_warning(int line) {
  return "line " + std::to_string(line) + " is cut short (it has no line end): read up to line " +
         std::to_string(line - 1);
}

// The longest line a capture holds, and its CR.
constexpr size_t max_line = capture::max_line_bytes + 1;

}  // namespace

// Each kind of recording the reading takes, as a user knows it.
std::string formats_read() {
  const std::string kinds[] = {
      "touchbench captures of formats 1 to " + std::to_string(capture::format_version) +
          " (a first line \"" + std::string(capture::format_name) + " N\")",
  };
  std::string out;
  for (const std::string& kind : kinds) out += (out.empty() ? "" : "; ") + kind;
  return out;
}

FedCapture feed_capture_text(std::string_view text, EventReader& reader) {
  Feeder feeder(reader);
  size_t start = 0;
  std::string warning;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos && feeder.line_number() > 0) {
      warning = cut_warning(feeder.line_number() + 1);
      break;
    }
    if (end == std::string_view::npos) end = text.size();
    if (!feeder.line(text.substr(start, end - start))) break;
    start = end + 1;
  }
  FedCapture out = feeder.finish();
  if (out.read) {
    out.warning = warning;
    out.sha256 = sha256_hex(text);
  }
  return out;
}

FedCapture feed_capture(const std::string& path, EventReader& reader) {
  FedCapture out;
  // Opened without blocking (a FIFO would wait for a writer) and looked at before reading.
  // The path is looked at before it is opened, as a device may act on an open (a serial port
  // raises DTR and RTS).
  pc::FileError error;
  const int fd = pc::open_regular(path.c_str(), O_RDONLY, 0, error);
  if (fd < 0) {
    out.error = error.kind == pc::FileKind::directory ? "a directory, not a capture"
                : error.kind != pc::FileKind::none    ? "not a regular file"
                                                      : pc::describe(error);
    return out;
  }
  Feeder feeder(reader);
  Sha256 hash;
  std::string buffer;
  std::vector<char> chunk(size_t{1} << 20);
  bool failed = false;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      out.error = std::strerror(errno);
      ::close(fd);
      return out;
    }
    if (got == 0) break;
    hash.add(std::string_view(chunk.data(), static_cast<size_t>(got)));
    buffer.append(chunk.data(), static_cast<size_t>(got));
    size_t start = 0;
    for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
      if (!feeder.line(std::string_view(buffer).substr(start, end - start))) {
        failed = true;
        break;
      }
    }
    if (failed) break;
    buffer.erase(0, start);
    // A file of no lines at all (a binary file given by mistake) is not held whole.
    if (buffer.size() > max_line) {
      ::close(fd);
      out.error = "line " + std::to_string(feeder.line_number() + 1) + ": longer than " +
                  std::to_string(capture::max_line_bytes >> 10) + " KiB; not a capture";
      return out;
    }
  }
  ::close(fd);
  std::string warning;
  if (!failed && !buffer.empty()) {
    if (feeder.line_number() > 0) {
      warning = cut_warning(feeder.line_number() + 1);
    } else {
      feeder.line(buffer);
    }
  }
  out = feeder.finish();
  if (out.read) {
    out.warning = warning;
    out.sha256 = hash.hex();
  }
  return out;
}

}  // namespace report
