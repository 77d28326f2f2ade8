#pragma once
// Temporary files that an ending by a signal must not leave behind. A file written beside its
// target and renamed over it is named here for the time it exists; a signal handler calls
// remove_temporaries() before the program ends, and nothing of the temporary is left.
//
// The names live in a few fixed slots, so that the handler reads them without a lock and
// registering one allocates nothing.

namespace pc {

class TemporaryName {
 public:
  TemporaryName() = default;
  // Holds path (a copy) until release() or the end of this object. A name that finds no free
  // slot is not held.
  explicit TemporaryName(const char* path) { hold(path); }
  ~TemporaryName() { release(); }

  // Makes a new file as mkostemp does from name ("....XXXXXX", filled in) and holds its name
  // from the moment it exists: the signals that end a program wait meanwhile. The open file,
  // or -1 with errno.
  int create(char* name);
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  // The file is gone or has its final name: a signal no longer removes it.
  void release();

 private:
  void hold(const char* path);
  int slot_ = -1;
};

// Removes every file a TemporaryName holds now. Async-signal-safe.
void remove_temporaries();

}  // namespace pc
