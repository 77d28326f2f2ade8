#include "platform/input/evemu_recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/input/evemu_text.h"

namespace pc {

namespace {

// An empty file, or one whose first bytes are an evemu recording's format line.
bool empty_or_recording(int fd) {
  static constexpr char mark[] = "# EVEMU ";
  char head[sizeof mark - 1] = {};
  ssize_t got = 0;
  while (got < static_cast<ssize_t>(sizeof head)) {
    const ssize_t n = ::pread(fd, head + got, sizeof head - static_cast<size_t>(got), got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  if (got == 0) return true;
  return got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, mark, sizeof head) == 0;
}

}  // namespace

std::unique_ptr<EvemuRecording> EvemuRecording::open(const std::string& path,
                                                     const InputDescription& description,
                                                     int64_t now_us,
                                                     std::function<void(const std::string&)> say,
                                                     std::string& error) {
  // Opened without truncating, so that what is there can be looked at first; a symbolic
  // link is not followed, so that a recording never lands in a file it names.
  FileError file_error;
  const int fd = open_regular(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644, file_error);
  if (fd < 0) {
    error = describe(file_error);
    return nullptr;
  }
  if (!empty_or_recording(fd)) {
    ::close(fd);
    error = "it exists and is not an evemu recording";
    return nullptr;
  }
  if (::ftruncate(fd, 0) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<EvemuRecording> recording(new EvemuRecording(path, fd, now_us, std::move(say)));
  if (!recording->write_all(evemu_description(description))) {
    error = "cannot write: " + std::string(std::strerror(errno));
    return nullptr;
  }
  return recording;
}

EvemuRecording::EvemuRecording(std::string path, int fd, int64_t start_us,
                               std::function<void(const std::string&)> say)
    : path_(std::move(path)), fd_(fd), start_us_(start_us), say_(std::move(say)) {}

EvemuRecording::~EvemuRecording() {
  if (fd_ >= 0) ::close(fd_);
}

bool EvemuRecording::write_all(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void EvemuRecording::note(const std::string& text) {
  if (failed_) return;
  std::string line = "# " + text;
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  if (!write_all(line + "\n")) failed_ = true;
}

bool EvemuRecording::send(std::span<const InputEvent> frame, int64_t time_us) {
  if (failed_) return false;
  std::string text;
  for (const InputEvent& e : frame)
    text += evemu_event_line(e, time_us - start_us_, previous_report_us_);
  if (write_all(text)) return true;
  failed_ = true;
  if (say_)
    say_(path_ + ": cannot write the recording: " + std::strerror(errno) +
         "; the events from here on are not recorded");
  return false;
}

}  // namespace pc
