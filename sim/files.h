#pragma once
// Files for tests: a decorator that makes another pc::Files fail where a test wants (a full
// disk, a close that loses data, a rename that fails), and a file system held in memory, for
// runs that must be fast and leave nothing behind (the fuzz targets).

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/files.h"

namespace sim {

// What fails, and how.
struct FileFaults {
  // Bytes that writes may still put into files; a write beyond them comes up short, and one
  // that can put nothing fails with ENOSPC. -1: no limit.
  int64_t write_room = -1;
  // errno of every close of a file that was written to (0: closes succeed).
  int close_error = 0;
  // errno of create_replacement and create_new (the new file cannot be made in the directory)
  // and of replace (0: they succeed).
  int create_error = 0;
  int replace_error = 0;
};

// Another pc::Files, with the faults set in `faults`.
class FaultyFiles final : public pc::Files {
 public:
  explicit FaultyFiles(pc::Files& inner) : inner_(&inner) {}
  void use(pc::Files& inner) { inner_ = &inner; }

  FileFaults faults;
  // How many files were opened (open_existing) and how many writes were made so far.
  uint64_t opens() const { return opens_; }
  uint64_t writes() const { return writes_; }

  pc::FileHandle open_existing(const char* path, pc::FileError& error) override;
  int64_t size(pc::FileHandle file, pc::FileError& error) override;
  int64_t read(pc::FileHandle file, int64_t offset, void* bytes, size_t count,
               pc::FileError& error) override;
  int64_t write(pc::FileHandle file, int64_t offset, const void* bytes, size_t count,
                pc::FileError& error) override;
  bool close(pc::FileHandle file, pc::FileError& error) override;
  pc::FileHandle create_replacement(pc::FileHandle original, pc::FileError& error) override;
  bool replace(pc::FileHandle original, pc::FileHandle replacement, pc::FileError& error) override;
  void discard(pc::FileHandle replacement) override;
  bool create_new(const char* path, const void* bytes, size_t count, pc::FileError& error) override;

 private:
  pc::Files* inner_;
  uint64_t opens_ = 0;
  uint64_t writes_ = 0;
  std::set<pc::FileHandle> written_to_;  // open files that were written to
};

// Files in memory by name: regular files with their bytes, or something else (a directory, a
// FIFO) that refuses to open as the system's files do. Names are taken as given, with no
// directories and no links.
class MemoryFiles final : public pc::Files {
 public:
  void put(const std::string& path, std::string bytes);
  void put_other(const std::string& path, pc::FileKind kind);
  void remove(const std::string& path);
  // The bytes of a regular file; nullptr when there is none.
  const std::string* bytes(const std::string& path) const;

  pc::FileHandle open_existing(const char* path, pc::FileError& error) override;
  int64_t size(pc::FileHandle file, pc::FileError& error) override;
  int64_t read(pc::FileHandle file, int64_t offset, void* bytes, size_t count,
               pc::FileError& error) override;
  int64_t write(pc::FileHandle file, int64_t offset, const void* bytes, size_t count,
                pc::FileError& error) override;
  bool close(pc::FileHandle file, pc::FileError& error) override;
  pc::FileHandle create_replacement(pc::FileHandle original, pc::FileError& error) override;
  bool replace(pc::FileHandle original, pc::FileHandle replacement, pc::FileError& error) override;
  void discard(pc::FileHandle replacement) override;
  bool create_new(const char* path, const void* bytes, size_t count, pc::FileError& error) override;

 private:
  struct Entry {
    pc::FileKind kind = pc::FileKind::regular;
    std::string bytes;
  };
  struct Open {
    std::string path;   // the file it was opened as, or the one a replacement is for
    std::string bytes;  // a replacement's content
    bool replacement = false;
  };
  Open* open_of(pc::FileHandle file, pc::FileError& error);
  std::string* content(Open& open);

  std::map<std::string, Entry> files_;
  std::map<pc::FileHandle, Open> open_;
  pc::FileHandle next_ = 3;
};

}  // namespace sim
