#include "platform/host/serial/open_error_text.h"

#include <cerrno>
#include <cstring>

namespace host {

std::string open_error_text(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "permission denied; add yourself to the dialout group with "
             "\"sudo usermod -aG dialout $USER\", then log in again";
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
