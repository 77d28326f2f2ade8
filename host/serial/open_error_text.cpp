/*
 * Turns the errno of a failed open into words for the user. Other codes map to a fixed phrase or
 * strerror's text; a refused permission first has the device's own mode, owner and group looked
 * up, since the remedy depends on them.
 */
#include "host/serial/open_error_text.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/stderr_line.h"

namespace host {
namespace {

std::string permission_text(const std::string& path) {
  std::string name = "dialout";  // Debian's group for serial ports, when nothing else is known
  struct stat st {};
  if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
    const mode_t group_rw = S_IRGRP | S_IWGRP;
    // Joining the group helps only if it may both read and write: mode 0640 leaves 0040 of 0060,
    // so the owner is named instead.
    if ((st.st_mode & group_rw) != group_rw) {
      const passwd* owner = ::getpwuid(st.st_uid);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return "permission denied; only its owner (" +
             (owner ? pc::printable(owner->pw_name) : std::to_string(st.st_uid)) +
             ") may open it, mode " + mode;
    }
    // A group id without a name keeps "dialout", as do an empty path and a failed stat.
    if (const group* g = ::getgrgid(st.st_gid)) name = pc::printable(g->gr_name);
  }
  return "permission denied; add yourself to the " + name + " group with \"sudo usermod -aG " +
         name + " $USER\", then log in again";
}

}  // namespace

std::string open_error_text(int err, const std::string& path) {
  switch (err) {
    case EACCES:
    case EPERM:
      return permission_text(path);
    case EBUSY:
    case EWOULDBLOCK:
      return "in use by another program";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such device";
    case ENOTTY:
      return "not a serial device";
    case EIO:
      return "no hardware answers at this port";
    default:
      return std::strerror(err);
  }
}

}  // namespace host
