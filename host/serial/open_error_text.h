#pragma once
// What a user reads when a port cannot be opened.

#include <string>

namespace host {

// The reason in words for an errno from opening a port, with what to do about it. With the
// device's path, a refused permission names the group that may open it (or says that none
// may), as the device's owner, group and mode say.
std::string open_error_text(int err, const std::string& path = "");

}  // namespace host
