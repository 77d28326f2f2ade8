#pragma once
// A report file is written whole or not at all, as every output file of the programs is
// (platform/whole_file.h).

#include "platform/whole_file.h"

namespace report {

using pc::write_file_whole;

}  // namespace report
