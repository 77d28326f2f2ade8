#include "host/window/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/window/indexed_png.h"
#include "platform/stderr_line.h"

namespace host {
namespace {

// The highest number a screenshot's name takes: four digits.
constexpr int last_screenshot_number = 9999;

// Creates the first free screen-NNNN.png (O_EXCL: an existing file of any kind is passed
// over, never opened) and puts its name in name. Returns the descriptor, or -1 with errno
// (EEXIST when every name is taken).
int create_next_free(char (&name)[32]) {
  int fd = -1;
  for (int n = 1; n <= last_screenshot_number && fd < 0; ++n) {
    std::snprintf(name, sizeof name, "screen-%04d.png", n);
    fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

}  // namespace

void save_screenshot(const pc::VideoAdapter& video) {
  char name[32];
  const int fd = create_next_free(name);
  std::error_code ec;
  const std::filesystem::path where = std::filesystem::current_path(ec) / name;
  if (fd < 0) {
    const char* why = errno == EEXIST ? "no free file name" : std::strerror(errno);
    pc::say_on_stderr("screen not saved: " + where.string() + ": " + why);
    return;
  }
  std::FILE* file = fdopen(fd, "wb");
  std::string failure = file
                            ? write_indexed_png(file, video.width(), video.height(), video.memory(),
                                                pc::adapter_palette(video.adapter()))
                            : std::strerror(errno);
  if (file ? std::fclose(file) != 0 : ::close(fd) != 0) {
    if (failure.empty()) failure = std::strerror(errno);
  }
  if (!failure.empty()) {
    ::unlink(name);
    pc::say_on_stderr("screen not saved: " + where.string() + ": " + failure);
    return;
  }
  pc::say_on_stderr("screen saved to " + where.string());
}

}  // namespace host
