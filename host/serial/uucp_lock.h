#pragma once
// The lock file that serial programs on Linux leave beside the device they hold, in the old
// UUCP convention: /run/lock/LCK..ttyUSB0 holds the holder's pid as ten characters and a line
// end. picocom, minicom, tio and ModemManager honour it; flock alone is not seen by a program
// that looks only for the file, nor a file by one that only tries flock, so both are used.

#include <sys/types.h>

#include <string>

namespace host {

inline constexpr const char* uucp_lock_dir = "/run/lock";

// "LCK..ttyUSB0" for /dev/ttyUSB0 and for any link to it (/dev/serial/by-id/...): the device
// named after /dev/, with '/' as '_' ("LCK..pts_3").
std::string uucp_lock_name(const std::string& device_path);

class UucpLock {
 public:
  UucpLock() = default;
  ~UucpLock() { drop(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Looks for the device's lock file in lock_dir. Returns false, with *holder set, when a live
  // process other than this one holds it. A lock whose process is gone is removed and taken
  // over. Otherwise writes this process's own where the folder lets it (a folder that cannot
  // be written leaves the port to flock alone) and returns true.
  bool take(const std::string& lock_dir, const std::string& device_path, pid_t* holder);

  // Removes the file this lock wrote, if it still names this process.
  void drop();

  bool written() const { return !path_.empty(); }

 private:
  std::string path_;  // the file written by take(); empty when none
};

}  // namespace host
