#pragma once
// The text table touchreport prints for a session, as a string.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/figures/figures.h"
#include "report/figures/read_session.h"
#include "report/outputs/text.h"

namespace report_test {

inline std::string printed(const report::Session& s, const report::Figures& f,
                           const std::string& name = "capture.txt") {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  report::print_report(out, name, s, f);
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

}  // namespace report_test
