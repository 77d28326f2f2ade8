#pragma once
// What a user reads when a port cannot be opened.

#include <string>

namespace host {

// The reason in words for an errno from opening a port, with what to do about it.
std::string open_error_text(int err);

}  // namespace host
