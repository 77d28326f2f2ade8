#include "platform/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace pc {

FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISFIFO(mode)) return FileKind::fifo;
  if (S_ISCHR(mode)) return FileKind::character_device;
  if (S_ISBLK(mode)) return FileKind::block_device;
  if (S_ISSOCK(mode)) return FileKind::socket;
  if (S_ISLNK(mode)) return FileKind::symbolic_link;
  return FileKind::other;
}

std::string describe(const FileError& error) {
  switch (error.problem) {
    case FileProblem::directory:
      if (error.code == EACCES || error.code == EPERM)
        return std::string("its directory is not writable (") + std::strerror(error.code) + ")";
      return std::string("no new file can be made in its directory (") +
             std::strerror(error.code != 0 ? error.code : EIO) + ")";
    case FileProblem::other_links:
      return "it has other hard links, which rewriting it would part from it";
    case FileProblem::owner:
      return "it belongs to another user or group, which a rewritten file could not keep";
    case FileProblem::none:
      break;
  }
  if (error.code != 0) return std::strerror(error.code);
  switch (error.kind) {
    case FileKind::directory:
      return std::strerror(EISDIR);
    case FileKind::fifo:
      return "Is a FIFO, not a regular file";
    case FileKind::character_device:
      return "Is a character device, not a regular file";
    case FileKind::block_device:
      return "Is a block device, not a regular file";
    case FileKind::socket:
      return "Is a socket, not a regular file";
    case FileKind::symbolic_link:
      return "Is a symbolic link, not a regular file";
    case FileKind::other:
      return "Is not a regular file";
    case FileKind::none:
    case FileKind::regular:
      break;
  }
  return std::strerror(EIO);
}

namespace {

template <typename Call>
auto retry(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Refuses what is not a regular file; true when st is one.
bool regular(const struct stat& st, FileError& error) {
  if (S_ISREG(st.st_mode)) return true;
  error.kind = kind_of_mode(st.st_mode);
  error.code = 0;
  return false;
}

}  // namespace

int open_regular(const char* path, int flags, mode_t mode, FileError& error) {
  error = {};
  // A look before opening: opening a device can do something (a tape rewinds, a serial port
  // raises DTR), and opening a FIFO for reading or writing alone waits for the other side.
  struct stat st {};
  const bool follow = (flags & O_NOFOLLOW) == 0;
  if ((follow ? ::stat(path, &st) : ::lstat(path, &st)) == 0) {
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
      error.code = EEXIST;
      return -1;
    }
    if (!regular(st, error)) return -1;
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    error.code = errno;
    return -1;
  }
  const int fd =
      retry([&] { return ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode); });
  if (fd < 0) {
    error.code = errno;
    return -1;
  }
  // What was opened, which may have been put there after the look.
  if (fstat(fd, &st) != 0 || !regular(st, error)) {
    if (error.kind == FileKind::none) error.code = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// The machine's files. What it keeps of an open file lives in a few fixed slots, so that
// opening, reading and writing allocate nothing: a program may store a value at any time.
class SystemFiles final : public Files {
 public:
  FileHandle open_existing(const char* path, FileError& error) override {
    const int fd = open_regular(path, O_RDWR, 0, error);
    if (fd < 0) return no_file;
    std::lock_guard lock(mutex_);
    Slot* slot = free_slot(fd, error);
    if (slot == nullptr) return no_file;
    // The file a link points to: a replacement goes beside it, and is renamed over it.
    if (realpath(path, slot->path) == nullptr) copy(slot->path, path);
    slot->target[0] = '\0';
    return fd;
  }

  int64_t size(FileHandle file, FileError& error) override {
    struct stat st {};
    if (fstat(file, &st) != 0) {
      error.code = errno;
      return -1;
    }
    return st.st_size;
  }

  int64_t read(FileHandle file, int64_t offset, void* bytes, size_t count,
               FileError& error) override {
    const ssize_t got = retry([&] { return ::pread(file, bytes, count, offset); });
    if (got < 0) error.code = errno;
    return got;
  }

  int64_t write(FileHandle file, int64_t offset, const void* bytes, size_t count,
                FileError& error) override {
    const ssize_t put = retry([&] { return ::pwrite(file, bytes, count, offset); });
    if (put < 0) error.code = errno;
    return put;
  }

  bool close(FileHandle file, FileError& error) override {
    forget(file);
    // Not retried on EINTR: the descriptor is gone either way on Linux.
    if (::close(file) == 0) return true;
    error.code = errno;
    return false;
  }

  FileHandle create_replacement(FileHandle original, FileError& error) override {
    struct stat st {};
    if (fstat(original, &st) != 0) {
      error.code = errno;
      return no_file;
    }
    std::lock_guard lock(mutex_);
    const Slot* of = slot_of(original);
    if (of == nullptr) {
      error.code = EBADF;
      return no_file;
    }
    // A new file would have one name of the old one's several: the others would keep the old
    // content.
    if (st.st_nlink > 1) {
      error.problem = FileProblem::other_links;
      return no_file;
    }
    // ".NAME.XXXXXX" in the file's directory.
    char temporary[PATH_MAX];
    const char* slash = std::strrchr(of->path, '/');
    const size_t directory = slash == nullptr ? 0 : static_cast<size_t>(slash - of->path) + 1;
    const char* name = of->path + directory;
    if (std::snprintf(temporary, sizeof temporary, "%.*s.%s.XXXXXX", static_cast<int>(directory),
                      of->path, name) >= static_cast<int>(sizeof temporary)) {
      error.code = ENAMETOOLONG;
      return no_file;
    }
    const int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0) {
      error.code = errno;
      error.problem = FileProblem::directory;
      return no_file;
    }
    // The file's owner and group, which a process that is not root can give only when it is
    // the owner and is in the group: else the file is not replaced.
    struct stat made {};
    if (fstat(fd, &made) != 0 || ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) &&
                                  fchown(fd, st.st_uid, st.st_gid) != 0)) {
      ::close(fd);
      ::unlink(temporary);
      error.problem = FileProblem::owner;
      return no_file;
    }
    Slot* slot = free_slot(fd, error);
    if (slot == nullptr) {
      ::unlink(temporary);
      return no_file;
    }
    copy(slot->target, of->path);
    copy(slot->path, temporary);
    fchmod(fd, st.st_mode & 07777);
    return fd;
  }

  bool replace(FileHandle /*original*/, FileHandle replacement, FileError& error) override {
    char path[PATH_MAX];
    char target[PATH_MAX];
    {
      std::lock_guard lock(mutex_);
      const Slot* slot = slot_of(replacement);
      if (slot == nullptr || slot->target[0] == '\0') {
        error.code = EBADF;
        return false;
      }
      copy(path, slot->path);
      copy(target, slot->target);
    }
    // Whole on the disk before its name changes, so that a crash leaves the old or the new
    // file, never a part of the new one.
    if (fsync(replacement) != 0) {
      error.code = errno;
      discard(replacement);
      return false;
    }
    forget(replacement);
    if (::close(replacement) != 0) {
      error.code = errno;
      ::unlink(path);
      return false;
    }
    if (::rename(path, target) != 0) {
      error.code = errno;
      ::unlink(path);
      return false;
    }
    // The rename itself to the disk; the new content is in place either way.
    char* slash = std::strrchr(target, '/');
    if (slash != nullptr) slash[1] = '\0';
    const int dir = ::open(slash != nullptr ? target : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      ::close(dir);
    }
    return true;
  }

  bool create_new(const char* path, const void* bytes, size_t count, FileError& error) override {
    error = {};
    // ".NAME.PID-N" in the directory the file is to be in, made with the mode a new file
    // gets (0666 less the umask), as the file itself would be.
    const char* slash = std::strrchr(path, '/');
    const size_t directory = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
    char temporary[PATH_MAX];
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      if (std::snprintf(temporary, sizeof temporary, "%.*s.%s.%ld-%u", static_cast<int>(directory),
                        path, path + directory, static_cast<long>(getpid()),
                        next_temporary_.fetch_add(1)) >= static_cast<int>(sizeof temporary)) {
        error.code = ENAMETOOLONG;
        return false;
      }
      fd = retry([&] {
        return ::open(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      });
      if (fd < 0 && errno != EEXIST) {
        error.code = errno;
        error.problem = FileProblem::directory;
        return false;
      }
    }
    if (fd < 0) {
      error.code = EEXIST;
      return false;
    }
    size_t written = 0;
    while (written < count) {
      const ssize_t put = retry([&] {
        return ::pwrite(fd, static_cast<const char*>(bytes) + written, count - written,
                        static_cast<off_t>(written));
      });
      if (put <= 0) {
        error.code = put < 0 ? errno : ENOSPC;
        break;
      }
      written += static_cast<size_t>(put);
    }
    if (written == count && fsync(fd) != 0) error.code = errno;
    if (::close(fd) != 0 && error.code == 0) error.code = errno;
    // link() gives the whole file its name, and never over anything that is there.
    if (error.code == 0 && ::link(temporary, path) != 0) error.code = errno;
    ::unlink(temporary);
    if (error.code != 0) return false;
    char dir_path[PATH_MAX];
    std::snprintf(dir_path, sizeof dir_path, "%.*s", static_cast<int>(directory), path);
    const int dir = ::open(directory == 0 ? "." : dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      ::close(dir);
    }
    return true;
  }

  void discard(FileHandle replacement) override {
    char path[PATH_MAX] = {};
    {
      std::lock_guard lock(mutex_);
      if (const Slot* slot = slot_of(replacement)) copy(path, slot->path);
    }
    forget(replacement);
    ::close(replacement);
    if (path[0] != '\0') ::unlink(path);
  }

 private:
  struct Slot {
    int fd = -1;
    char path[PATH_MAX] = {};    // the file (after symbolic links), or a replacement's own name
    char target[PATH_MAX] = {};  // a replacement: the file it is to take the place of
  };

  static void copy(char (&to)[PATH_MAX], const char* from) {
    std::snprintf(to, sizeof to, "%s", from);
  }
  Slot* slot_of(int fd) {
    for (Slot& slot : slots_)
      if (slot.fd == fd) return &slot;
    return nullptr;
  }
  // A slot for a newly opened fd, or nullptr (and the fd closed) when all are taken.
  Slot* free_slot(int fd, FileError& error) {
    Slot* slot = slot_of(-1);
    if (slot == nullptr) {
      ::close(fd);
      error.code = EMFILE;
      return nullptr;
    }
    slot->fd = fd;
    return slot;
  }
  void forget(FileHandle file) {
    std::lock_guard lock(mutex_);
    if (Slot* slot = slot_of(file)) slot->fd = -1;
  }

  std::mutex mutex_;
  Slot slots_[8];
  std::atomic<unsigned> next_temporary_{0};
};

}  // namespace

Files& system_files() {
  static SystemFiles files;
  return files;
}

}  // namespace pc
