#pragma once
// A report file written whole or not at all: into a temporary file beside the target, renamed
// over it when complete. An existing target that is not a regular file (a symlink, a
// directory, a FIFO, a device) is refused and left alone; a failed write leaves the target as
// it was.

#include <string>
#include <string_view>

namespace report {

// Empty on success, else the reason, e.g. "not a regular file" or "No space left on device".
std::string write_file_whole(const std::string& path, std::string_view bytes);

}  // namespace report
