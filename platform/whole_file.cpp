#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/temporaries.h"

namespace pc {

namespace {

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string write_file_whole(const std::string& path, std::string_view bytes) {
  if (path.empty() || path.back() == '/') return "not a file name";
  // The target is looked at without following a symlink: what the name is, is replaced only
  // when it is a plain file.
  struct stat target {};
  const bool exists = ::lstat(path.c_str(), &target) == 0;
  if (!exists && errno != ENOENT) return std::strerror(errno);
  if (exists && !S_ISREG(target.st_mode)) {
    return S_ISLNK(target.st_mode)   ? "a symbolic link, not a regular file: left alone"
           : S_ISDIR(target.st_mode) ? "a directory, not a regular file: left alone"
                                     : "not a regular file: left alone";
  }

  std::string temp = directory_of(path) + "/." + base_of(path) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  // Removed by a signal that ends the program before the rename.
  TemporaryName held;
  const int fd = held.create(name.data());
  if (fd < 0) return std::strerror(errno);
  temp = name.data();

  // A new file gets the permissions the umask allows, an existing one keeps its own.
  mode_t mode = 0;
  if (exists) {
    mode = target.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  int error = 0;
  if (!write_all(fd, bytes) || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return std::strerror(error);
  }
  return {};
}

}  // namespace pc
