#include "sim/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

// --- FaultyFiles ---

pc::FileHandle FaultyFiles::open_existing(const char* path, pc::FileError& error) {
  ++opens_;
  const pc::FileHandle file = inner_->open_existing(path, error);
  written_to_.erase(file);
  return file;
}

int64_t FaultyFiles::size(pc::FileHandle file, pc::FileError& error) {
  return inner_->size(file, error);
}

int64_t FaultyFiles::read(pc::FileHandle file, int64_t offset, void* bytes, size_t count,
                          pc::FileError& error) {
  return inner_->read(file, offset, bytes, count, error);
}

int64_t FaultyFiles::write(pc::FileHandle file, int64_t offset, const void* bytes, size_t count,
                           pc::FileError& error) {
  ++writes_;
  if (faults.write_room >= 0) {
    if (faults.write_room == 0) {
      error.code = ENOSPC;
      return -1;
    }
    count = std::min<size_t>(count, static_cast<size_t>(faults.write_room));
  }
  const int64_t put = inner_->write(file, offset, bytes, count, error);
  if (put > 0) {
    written_to_.insert(file);
    if (faults.write_room >= 0) faults.write_room -= put;
  }
  return put;
}

bool FaultyFiles::close(pc::FileHandle file, pc::FileError& error) {
  const bool written = written_to_.contains(file);
  written_to_.erase(file);
  const bool closed = inner_->close(file, error);
  if (closed && written && faults.close_error != 0) {
    error.code = faults.close_error;
    return false;
  }
  return closed;
}

pc::FileHandle FaultyFiles::create_replacement(pc::FileHandle original, pc::FileError& error) {
  if (faults.create_error != 0) {
    // As the system's: the new file is what could not be made, in the file's directory.
    error.code = faults.create_error;
    error.problem = pc::FileProblem::directory;
    return pc::no_file;
  }
  const pc::FileHandle file = inner_->create_replacement(original, error);
  written_to_.erase(file);
  return file;
}

bool FaultyFiles::replace(pc::FileHandle original, pc::FileHandle replacement,
                          pc::FileError& error) {
  written_to_.erase(replacement);
  if (faults.replace_error != 0) {
    inner_->discard(replacement);
    error.code = faults.replace_error;
    return false;
  }
  return inner_->replace(original, replacement, error);
}

void FaultyFiles::discard(pc::FileHandle replacement) {
  written_to_.erase(replacement);
  inner_->discard(replacement);
}

bool FaultyFiles::create_new(const char* path, const void* bytes, size_t count,
                             pc::FileError& error) {
  if (faults.create_error != 0) {
    error.code = faults.create_error;
    error.problem = pc::FileProblem::directory;
    return false;
  }
  if (faults.write_room >= 0) {
    // A disk without room for the whole file: nothing of it is left there.
    if (static_cast<int64_t>(count) > faults.write_room) {
      error.code = ENOSPC;
      return false;
    }
    faults.write_room -= static_cast<int64_t>(count);
  }
  ++writes_;
  return inner_->create_new(path, bytes, count, error);
}

// --- MemoryFiles ---

void MemoryFiles::put(const std::string& path, std::string bytes) {
  files_[path] = Entry{pc::FileKind::regular, std::move(bytes)};
}

void MemoryFiles::put_other(const std::string& path, pc::FileKind kind) {
  files_[path] = Entry{kind, {}};
}

void MemoryFiles::remove(const std::string& path) {
  files_.erase(path);
}

const std::string* MemoryFiles::bytes(const std::string& path) const {
  const auto it = files_.find(path);
  return it == files_.end() || it->second.kind != pc::FileKind::regular ? nullptr
                                                                        : &it->second.bytes;
}

pc::FileHandle MemoryFiles::open_existing(const char* path, pc::FileError& error) {
  error = {};
  const auto it = files_.find(path);
  if (it == files_.end()) {
    error.code = ENOENT;
    return pc::no_file;
  }
  if (it->second.kind != pc::FileKind::regular) {
    error.kind = it->second.kind;
    if (error.kind == pc::FileKind::directory) error.code = EISDIR;
    return pc::no_file;
  }
  const pc::FileHandle file = next_++;
  open_[file] = Open{path, {}, false};
  return file;
}

MemoryFiles::Open* MemoryFiles::open_of(pc::FileHandle file, pc::FileError& error) {
  const auto it = open_.find(file);
  if (it == open_.end()) {
    error.code = EBADF;
    return nullptr;
  }
  return &it->second;
}

// The bytes an open file reads and writes: a replacement's own, or the named file's (which
// may have been removed meanwhile: then the file is empty and writes go nowhere, as with an
// unlinked file).
std::string* MemoryFiles::content(Open& open) {
  if (open.replacement) return &open.bytes;
  const auto it = files_.find(open.path);
  if (it == files_.end() || it->second.kind != pc::FileKind::regular) return &open.bytes;
  return &it->second.bytes;
}

int64_t MemoryFiles::size(pc::FileHandle file, pc::FileError& error) {
  Open* open = open_of(file, error);
  return open == nullptr ? -1 : static_cast<int64_t>(content(*open)->size());
}

int64_t MemoryFiles::read(pc::FileHandle file, int64_t offset, void* bytes, size_t count,
                          pc::FileError& error) {
  Open* open = open_of(file, error);
  if (open == nullptr) return -1;
  if (offset < 0) {
    error.code = EINVAL;
    return -1;
  }
  const std::string& text = *content(*open);
  if (static_cast<uint64_t>(offset) >= text.size()) return 0;
  const size_t got = std::min(count, text.size() - static_cast<size_t>(offset));
  std::memcpy(bytes, text.data() + offset, got);
  return static_cast<int64_t>(got);
}

int64_t MemoryFiles::write(pc::FileHandle file, int64_t offset, const void* bytes, size_t count,
                           pc::FileError& error) {
  Open* open = open_of(file, error);
  if (open == nullptr) return -1;
  if (offset < 0 || offset > (int64_t{1} << 30)) {
    error.code = offset < 0 ? EINVAL : EFBIG;
    return -1;
  }
  std::string& text = *content(*open);
  const auto end = static_cast<size_t>(offset) + count;
  if (text.size() < end) text.resize(end, '\0');
  std::memcpy(text.data() + offset, bytes, count);
  return static_cast<int64_t>(count);
}

bool MemoryFiles::close(pc::FileHandle file, pc::FileError& error) {
  if (open_of(file, error) == nullptr) return false;
  open_.erase(file);
  return true;
}

pc::FileHandle MemoryFiles::create_replacement(pc::FileHandle original, pc::FileError& error) {
  Open* open = open_of(original, error);
  if (open == nullptr) return pc::no_file;
  const pc::FileHandle file = next_++;
  open_[file] = Open{open->path, {}, true};
  return file;
}

bool MemoryFiles::replace(pc::FileHandle /*original*/, pc::FileHandle replacement,
                          pc::FileError& error) {
  Open* open = open_of(replacement, error);
  if (open == nullptr || !open->replacement) return false;
  files_[open->path] = Entry{pc::FileKind::regular, std::move(open->bytes)};
  open_.erase(replacement);
  return true;
}

void MemoryFiles::discard(pc::FileHandle replacement) {
  open_.erase(replacement);
}

bool MemoryFiles::create_new(const char* path, const void* bytes, size_t count,
                             pc::FileError& error) {
  if (files_.count(path) != 0) {
    error.code = EEXIST;
    return false;
  }
  files_[path] = Entry{pc::FileKind::regular, std::string(static_cast<const char*>(bytes), count)};
  return true;
}

}  // namespace sim
