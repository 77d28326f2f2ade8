#include "touchattach/calibration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/files.h"

namespace touchattach {

bool read_calibration(const std::string& path, Calibration& calibration, std::string& error) {
  pc::FileError file_error;
  const int fd = pc::open_regular(path.c_str(), O_RDONLY, 0, file_error);
  if (fd < 0) {
    error = pc::describe(file_error);
    return false;
  }
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > 4096) break;
  }
  ::close(fd);
  std::istringstream in(text.substr(0, text.find('\n')));
  in.imbue(std::locale::classic());
  Calibration read;
  read.given = true;
  for (double& v : read.m) {
    if (!(in >> v) || !std::isfinite(v)) {
      error = "it does not hold six numbers on its first line";
      return false;
    }
  }
  calibration = read;
  return true;
}

}  // namespace touchattach
