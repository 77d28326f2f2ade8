#pragma once
// An output file written whole or not at all: into a temporary file beside the target,
// renamed over it when complete. An existing target that is not a regular file (a symlink, a
// directory, a FIFO, a device) is refused and left alone; a failed write leaves the target as
// it was. touchreport's reports and touchcal's calibration files are written so.

#include <string>
#include <string_view>

namespace pc {

// Empty on success, else the reason, e.g. "not a regular file: left alone" or "No space left
// on device".
std::string write_file_whole(const std::string& path, std::string_view bytes);

}  // namespace pc
