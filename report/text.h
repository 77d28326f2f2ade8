#pragma once
// The report as text on standard output: the session, a table of its strokes, and a last line
// PASS or FAIL with the worst stroke; or two sessions side by side.

#include <cstdio>
#include <string>

#include "report/figures.h"
#include "report/session.h"

namespace report {

// "stroke 3 (horizontal), deviation 13 > V 12"
std::string worst_text(const Session& session, const Figures& figures);
// "FAIL  worst: stroke 3 (horizontal), deviation 13 > V 12"
std::string verdict_line(const Session& session, const Figures& figures);
// "COM2, version 2.35, range 1024 x 1024"
std::string controller_text(const Session& session);

// False when the strokes could not be read back (a fault of the temporary file's disk).
bool print_report(std::FILE* out, const std::string& name, const Session& session,
                  const Figures& figures);
void print_comparison(std::FILE* out, const std::string names[2], const Session sessions[2],
                      const Figures figures[2]);

}  // namespace report
