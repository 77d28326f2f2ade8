/*
 * Turns a capture file into a report file. The format is settled first from the output path, so an
 * unknown ending is refused before the capture is read. Then the capture is read and its figures
 * are computed. JSON is streamed piece by piece into the output file, while a PDF or SVG page is
 * rendered whole in memory and then written. A step that fails returns its reason as text, and an
 * empty string means success.
 */
#include "report/outputs/write_report.h"

#include <algorithm>
#include <cctype>

#include "report/figures/figures.h"
#include "report/figures/read_session.h"
#include "report/outputs/json_report.h"
#include "report/outputs/output_file.h"
#include "report/outputs/page.h"

namespace report {

std::optional<ReportFormat> report_format_of(const std::string& path) {
  const size_t dot = path.rfind('.');
  // A dot followed later by a slash belongs to a directory, so "run.svg/out" has no ending and
  // gives nullopt.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
  std::string ending = path.substr(dot + 1);
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ending == "pdf") return ReportFormat::pdf;
  if (ending == "svg") return ReportFormat::svg;
  if (ending == "json") return ReportFormat::json;
  return std::nullopt;
}

std::string write_session_report(const std::string& capture_path, const std::string& out_path,
                                 bool capture_kept) {
  const std::optional<ReportFormat> format = report_format_of(out_path);
  if (!format) return "its name ends in neither .pdf, .svg nor .json";
  ReadOptions options;
  options.keep_strokes = false;
  const ReadResult read = read_capture(capture_path, options);
  if (!read.session) return "the session's capture " + capture_path + ": " + read.error;
  if (!read.session->controller.found)
    return "no controller answered the handshake in this session";
  const Figures figures = compute_figures(*read.session);
  // An empty name stands for a capture that is not kept; the page header then prints "not kept".
  const std::string name = capture_kept ? capture_path : std::string();
  if (*format == ReportFormat::json) {
    pc::WholeFileWriter file;
    if (std::string error = file.open(out_path); !error.empty()) return error;
    const bool done =
        write_json_report(name, *read.session, figures,
                          [&file](std::string_view piece) { return file.write(piece); });
    return file.commit_if(done, "the strokes could not be read back from their temporary file");
  }
  const Page page = render_page(*format == ReportFormat::pdf ? PageFormat::pdf : PageFormat::svg,
                                name, *read.session, figures);
  if (!page.error.empty()) return page.error;
  return write_file_whole(out_path, page.bytes);
}

}  // namespace report
