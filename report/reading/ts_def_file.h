#pragma once
// touchreport's --ts-def: the tolerances of a ts.def, read by the bench's own reader so that
// both programs take the same values from it. A field without a number is 0, as in a touchtest
// just started.

#include <string>
#include <utility>

namespace report {

struct TsDefRead {
  std::string error;  // why the file could not be read; empty when it was
  std::pair<int, int> tolerances{0, 0};
  // What a field without a number means, said as a warning: "no V tolerance in it: taken as
  // 0, as touchtest takes it"; empty when both fields hold numbers.
  std::string warning;
};

// Only a regular file is read: the path is looked at before it is opened (a serial device
// raises its modem lines when opened), and opened without blocking.
TsDefRead read_ts_def(const char* path);

}  // namespace report
