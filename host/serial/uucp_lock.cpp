#include "host/serial/uucp_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace host {
namespace {

// The pid a lock file holds: ASCII decimal, blanks around it, as every program writes it now.
// 0 when the file holds none (an old binary lock, or anything else).
pid_t pid_in(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  long long pid = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10; ++i, ++digits)
    pid = pid * 10 + (text[i] - '0');
  while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
  if (digits == 0 || i != text.size() || pid <= 0 || pid > 0x7fffffff) return 0;
  return static_cast<pid_t>(pid);
}

enum class Found { none, pid, unreadable };

// Reads the lock file without following a link and without waiting on anything that is not a
// regular file.
Found read_lock(const std::string& path, pid_t* pid) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Found::none : Found::unreadable;
  struct stat st {};
  char text[64];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do n = ::read(fd, text, sizeof text);
    while (n < 0 && errno == EINTR);
  }
  ::close(fd);
  if (n < 0) return Found::unreadable;
  *pid = pid_in(std::string_view(text, static_cast<size_t>(n)));
  return *pid > 0 ? Found::pid : Found::unreadable;
}

bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::string uucp_lock_name(const std::string& device_path) {
  std::string device = device_path;
  if (char* real = ::realpath(device_path.c_str(), nullptr)) {
    device = real;
    std::free(real);
  }
  constexpr std::string_view dev = "/dev/";
  if (device.compare(0, dev.size(), dev) == 0) {
    device.erase(0, dev.size());
  } else if (const size_t slash = device.rfind('/'); slash != std::string::npos) {
    device.erase(0, slash + 1);
  }
  for (char& c : device)
    if (c == '/') c = '_';
  return "LCK.." + device;
}

bool UucpLock::take(const std::string& lock_dir, const std::string& device_path, pid_t* holder) {
  drop();
  const std::string path = lock_dir + "/" + uucp_lock_name(device_path);
  const pid_t self = ::getpid();
  // Twice at most: once more after a stale lock is removed or another program came first.
  for (int attempt = 0; attempt < 3; ++attempt) {
    pid_t pid = 0;
    switch (read_lock(path, &pid)) {
      case Found::pid:
        if (pid == self) return true;  // this program's own, from another of its lines
        if (alive(pid)) {
          *holder = pid;
          return false;
        }
        // The holder is gone without removing its lock.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return true;
        continue;
      case Found::unreadable:
        // Something that is not a lock we understand: left alone, the port to flock.
        return true;
      case Found::none:
        break;
    }
    // Written beside it under a name of its own, then linked into place, so that the lock
    // appears whole or not at all and two programs cannot both take it.
    const std::string temp = lock_dir + "/LTMP." + std::to_string(self);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return true;  // the folder does not let us: flock alone
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(self));
    const bool whole = ::write(fd, text, static_cast<size_t>(length)) == length;
    const bool closed = ::close(fd) == 0;
    const bool linked = whole && closed && ::link(temp.c_str(), path.c_str()) == 0;
    const int link_error = errno;
    ::unlink(temp.c_str());
    if (linked) {
      path_ = path;
      return true;
    }
    if (!whole || !closed || link_error != EEXIST) return true;
  }
  return true;
}

void UucpLock::drop() {
  if (path_.empty()) return;
  pid_t pid = 0;
  if (read_lock(path_, &pid) == Found::pid && pid == ::getpid()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace host
