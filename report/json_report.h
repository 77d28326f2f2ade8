#pragma once
// The report as JSON: every figure, under "format": "touchreport 2". The schema is in the
// README.

#include <string>

#include "report/figures.h"
#include "report/session.h"

namespace report {

inline constexpr const char* json_format = "touchreport 2";

// capture_name empty: the capture was not kept, and "file" is null.
std::string json_report(const std::string& capture_name, const Session& session,
                        const Figures& figures);

}  // namespace report
