#pragma once
// The PC's file service as the programs use it: an existing regular file read and written in
// place at offsets, and a whole file replaced in one step by a new one written beside it.
//
// Only regular files are read or written. A path where something else stands (a directory, a
// FIFO, a device, a socket) is refused before it is opened, so that opening has no effect on
// a device and never blocks; what stands there is in the error. Symbolic links are followed.
// A replacement is made in the directory of the file a link points to, with the file's mode,
// and renamed over it only once it is whole: a full disk or a crash meanwhile leaves the old
// file as it was.
//
// The host and the simulation hand the program the machine's own files (system_files()); a
// test may hand it files that fail where it wants (sim/file_faults.h).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

// What stands at a path.
enum class FileKind : uint8_t {
  none,  // nothing, or not known
  regular,
  directory,
  fifo,
  character_device,
  block_device,
  socket,
  symbolic_link,  // where links are not followed
  other
};

FileKind kind_of_mode(mode_t mode);

// Why a replacement could not take a file's place, beyond an errno.
enum class FileProblem : uint8_t {
  none,
  directory,    // code: the new file could not be made in the file's directory
  other_links,  // the file has other hard links, which a new file would part from it
  owner,        // the file's owner or group, which a new file made here could not keep
};

// Why a file could not be opened, read or written: an errno value, or, for something that is
// not a regular file, what it is.
struct FileError {
  int code = 0;                    // errno; 0 when kind or problem says why
  FileKind kind = FileKind::none;  // set when the path holds something other than a file
  FileProblem problem = FileProblem::none;
};

// The reason as a line says it: strerror's text ("No space left on device", "Is a directory"),
// or what stands there ("Is a FIFO, not a regular file").
std::string describe(const FileError& error);

using FileHandle = int;  // -1: none
inline constexpr FileHandle no_file = -1;

class Files {
 public:
  virtual ~Files() = default;

  // An existing regular file, opened for reading and writing; never created. no_file, with
  // the reason in error, when it does not open.
  virtual FileHandle open_existing(const char* path, FileError& error) = 0;
  // The size of an open file in bytes, or -1 with error.
  virtual int64_t size(FileHandle file, FileError& error) = 0;
  // Reads up to count bytes from offset: the count read, 0 at the end, -1 with error.
  virtual int64_t read(FileHandle file, int64_t offset, void* bytes, size_t count,
                       FileError& error) = 0;
  // Writes count bytes at offset: the count written, which may be fewer (a full disk), or -1
  // with error.
  virtual int64_t write(FileHandle file, int64_t offset, const void* bytes, size_t count,
                        FileError& error) = 0;
  // Closes an open file. False, with error, when what was written may not have been kept.
  virtual bool close(FileHandle file, FileError& error) = 0;

  // A new, empty file that is to take the place of `original` (from open_existing): in the
  // same directory as the file after symbolic links, with its mode, owner and group. no_file
  // with error: also when the original has other hard links (the new file would part them)
  // or an owner or group that the new file cannot be given.
  virtual FileHandle create_replacement(FileHandle original, FileError& error) = 0;
  // Writes the replacement out to the disk and renames it over the original's file in one
  // step; the replacement is closed either way. On failure the original's file is as it was
  // and the replacement is gone. The original stays open (on the old file).
  virtual bool replace(FileHandle original, FileHandle replacement, FileError& error) = 0;
  // Closes and removes a replacement that is not wanted.
  virtual void discard(FileHandle replacement) = 0;

  // A new regular file at path holding count bytes, where nothing stands yet: written whole
  // into a file of its own beside it and only then given the name, so that a full disk or a
  // crash never leaves a part of it there. Never takes the place of what stands at path (a
  // file, a link, even one that points nowhere): EEXIST then. False with error.
  virtual bool create_new(const char* path, const void* bytes, size_t count, FileError& error) = 0;
};

// The machine's own file system.
Files& system_files();

// What system_files() does to open a path, for the platform's own files (captures, replay
// sources): opens it with flags (O_NONBLOCK, O_NOCTTY and O_CLOEXEC added) only when it is a
// regular file, or, with O_CREAT, when nothing is there yet. Looks at the path first and at
// what was opened after (fstat), so that a FIFO, a device or a directory is never read or
// written. -1 with error.
int open_regular(const char* path, int flags, mode_t mode, FileError& error);

}  // namespace pc
