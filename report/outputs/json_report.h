#pragma once
// The report as JSON: every figure, under "format": "touchreport 3". The schema is
// report/touchreport.schema.json; the README describes it.

#include <functional>
#include <string>
#include <string_view>

#include "report/figures/figures.h"
#include "report/figures/read_session.h"

namespace report {

inline constexpr const char* json_format = "touchreport 3";

// capture_name empty: the capture was not kept, and "file" is null. The document is handed to
// `write` a piece at a time, each stroke apart, so that it is never whole in memory; false when
// a piece was not written (write said so) or the strokes could not be read back.
bool write_json_report(const std::string& capture_name, const Session& session,
                       const Figures& figures, const std::function<bool(std::string_view)>& write);
// The same, whole, as one text.
std::string json_report(const std::string& capture_name, const Session& session,
                        const Figures& figures);

}  // namespace report
