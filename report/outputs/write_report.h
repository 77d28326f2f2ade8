#pragma once
// A session's report from its capture, written in the format the file's name ends in: what
// touchtest --report does when the program ends.

#include <optional>
#include <string>

namespace report {

enum class ReportFormat { pdf, svg, json };

// By the name's ending: .pdf, .svg or .json, in any case; nullopt for any other.
std::optional<ReportFormat> report_format_of(const std::string& path);

// Reads the capture and writes its report to out_path (output_file.h); the report names the
// capture when it is kept. Empty on success, else the reason, e.g. "no controller answered
// the handshake in this session".
std::string write_session_report(const std::string& capture_path, const std::string& out_path,
                                 bool capture_kept = true);

}  // namespace report
