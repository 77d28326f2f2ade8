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

std::string WholeFileWriter::open(const std::string& path) {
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
  fd_ = held_.create(name.data());
  if (fd_ < 0) return std::strerror(errno);
  temp_ = name.data();
  path_ = path;

  // A new file gets the permissions the umask allows, an existing one keeps its own.
  if (exists) {
    mode_ = target.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode_ = 0666 & ~mask;
  }
  error_ = 0;
  return {};
}

bool WholeFileWriter::write(std::string_view bytes) {
  if (fd_ < 0 || error_ != 0) return false;
  buffer_.append(bytes);
  return buffer_.size() < (size_t{1} << 16) || flush();
}

bool WholeFileWriter::flush() {
  if (!write_all(fd_, buffer_)) error_ = errno;
  buffer_.clear();
  return error_ == 0;
}

std::string WholeFileWriter::commit() {
  if (fd_ < 0) return "not open";
  int error = error_;
  if (error == 0 && !flush()) error = error_;
  if (error == 0 && (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0 || ::fsync(fd_) != 0))
    error = errno;
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temp_.c_str());
  held_.release();
  return error != 0 ? std::strerror(error) : std::string();
}

std::string WholeFileWriter::commit_if(bool complete, const std::string& why) {
  if (complete) return commit();
  const int error = error_;
  abandon();
  return error != 0 ? std::strerror(error) : why;
}

void WholeFileWriter::abandon() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
  held_.release();
}

WholeFileWriter::~WholeFileWriter() {
  abandon();
}

std::string write_file_whole(const std::string& path, std::string_view bytes) {
  WholeFileWriter writer;
  if (std::string error = writer.open(path); !error.empty()) return error;
  writer.write(bytes);
  return writer.commit();
}

}  // namespace pc
