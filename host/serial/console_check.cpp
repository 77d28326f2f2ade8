/*
 * Compares device numbers, not names, so a link or a second node for the same terminal is
 * recognised too. The checks run from the system console to the program's own terminal, and the
 * first match gives the reason. A list that cannot be opened just yields no match.
 */
#include "host/serial/console_check.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace host {
namespace {

bool same_device(const std::string& path, dev_t rdev) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev;
}

}  // namespace

std::string console_reason(const std::string& path, const ConsoleFiles& files) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return "";
  const dev_t rdev = st.st_rdev;
  // /sys/class/tty/console/active: the console's terminals by name, on one line.
  std::ifstream active(files.active);
  for (std::string name; active >> name;) {
    if (same_device("/dev/" + name, rdev)) return "the system console";
  }
  // /proc/consoles: one console a line, its name first and its major:minor last.
  std::ifstream consoles(files.consoles);
  for (std::string line; std::getline(consoles, line);) {
    std::istringstream words(line);
    std::string name, word, last;
    words >> name;
    while (words >> word) last = word;
    unsigned major_no = 0, minor_no = 0;
    // The number finds a console whose name has no node in /dev: a last word of 4:64 gives major
    // 4, minor 64.
    if ((!name.empty() && same_device("/dev/" + name, rdev)) ||
        (std::sscanf(last.c_str(), "%u:%u", &major_no, &minor_no) == 2 &&
         makedev(major_no, minor_no) == rdev)) {
      return "the system console";
    }
  }
  for (const char* dev : {"/dev/console", "/dev/tty0"}) {
    if (same_device(dev, rdev)) return "the system console";
  }
  if (same_device("/dev/tty", rdev)) return "this program's own terminal";
  // Major 4 is shared with the serial ports: tty1 is 4:1, while ttyS0 is 4:64 and passes.
  if (major(rdev) == 4 && minor(rdev) < 64) return "a virtual console";
  // /dev/tty has a device number of its own, so the real terminal is found through the standard
  // streams; isatty skips those sent to a file or pipe.
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat own {};
    if (isatty(fd) && fstat(fd, &own) == 0 && own.st_rdev == rdev) {
      return "this program's own terminal";
    }
  }
  return "";
}

}  // namespace host
