// touchreport: the figures of a touchtest session, from its capture.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/run_files.h"
#include "platform/stderr_line.h"
#include "platform/temporaries.h"
#include "platform/whole_file.h"
#include "report/command_line.h"
#include "report/figures/criteria.h"
#include "report/figures/figures.h"
#include "report/figures/read_session.h"
#include "report/outputs/comparison.h"
#include "report/outputs/json_report.h"
#include "report/outputs/output_file.h"
#include "report/outputs/page.h"
#include "report/outputs/text.h"
#include "report/reading/ts_def_file.h"

namespace {

constexpr int status_pass = 0;
constexpr int status_fail = 1;
constexpr int status_trouble = 2;

void usage(std::FILE* out) {
  std::fputs(
      "Usage: touchreport [OPTION]... CAPTURE\n"
      "       touchreport [OPTION]... CAPTURE_A CAPTURE_B [CAPTURE_C]...\n"
      "The figures of a touchtest session from its capture: every stroke judged by\n"
      "the bench's Linear test, with its straightness, report rate and jitter; the\n"
      "panel's coverage; the wire's health. Two or more captures are compared side by\n"
      "side (the table, --json, --pdf and --svg alike).\n"
      "Of a touchcal capture, its calibration: errors before and after, the matrix\n"
      "and the verdict, judged by the limit the capture holds.\n"
      "\n",
      out);
  std::fputs(report::option_help().c_str(), out);
  std::fputs(
      "\n"
      "Exit status: 0 the session passes, 1 it fails or has no verdict, 2 trouble (a\n"
      "capture that cannot be read, a wrong option, a report that cannot be written).\n",
      out);
}

// Control characters in the line (from a file's name, an argument) are written as escapes.
void say(const std::string& line) {
  std::fprintf(stderr, "touchreport: %s\n", pc::printable(line).c_str());
}

// A signal that ends the program removes the report file being written, which is not yet in
// its place, and then ends the program as the signal does.
extern "C" void on_ending_signal(int signal) {
  pc::remove_temporaries();
  ::raise(signal);  // the default action, restored on entry (SA_RESETHAND)
}

void handle_signals() {
  struct sigaction ending {};
  ending.sa_handler = on_ending_signal;
  sigemptyset(&ending.sa_mask);
  ending.sa_flags = SA_RESETHAND;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &ending, nullptr);
  // A reader of the table that went away (touchreport ... | head -1) does not stop the report
  // files: the table's write fails instead, which the status says.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

// True when what was written to standard output reached it; else says why, once: the error of
// the flush, or else failed, that of a write before it which the stream has kept as its error.
bool stdout_written(int failed = 0) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  say(std::string("standard output: ") + std::strerror(errno != 0    ? errno
                                                       : failed != 0 ? failed
                                                                     : EIO));
  return false;
}

struct Loaded {
  report::Session session;
  report::Figures figures;
};

bool load(const std::string& path, const report::ReadOptions& options,
          const report::Judging& judging, Loaded& out) {
  report::ReadResult read = report::read_capture(path, options);
  if (!read.session) {
    say(path + ": " + read.error);
    return false;
  }
  if (!read.warning.empty()) say(path + ": " + read.warning);
  if (read.session->calibration && !read.session->calibration->limit_problem.empty()) {
    say(path + ": " + read.session->calibration->limit_problem);
    return false;
  }
  if (!read.session->controller.found) {
    say(path + ": no controller answered the handshake in this capture");
    return false;
  }
  // The criteria are in mm on the glass.
  if (judging.criteria != nullptr && !read.session->panel_size) {
    say(path + ": --criteria " + judging.criteria->name +
        " needs the panel's size, which the capture does not record: give --panel-size WxH");
    return false;
  }
  out.session = std::move(*read.session);
  out.figures = report::compute_figures(out.session, judging);
  return true;
}

// "-" is standard output.
bool write(const char* path, std::string_view bytes) {
  if (std::string_view(path) == "-") {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      stdout_written(errno);
      return false;
    }
    return stdout_written();
  }
  const std::string error = report::write_file_whole(path, bytes);
  if (error.empty()) return true;
  say(pc::printable(path) + ": not written: " + error);
  return false;
}

constexpr const char* strokes_lost =
    "the strokes could not be read back from their temporary file (a fault of its disk)";

// A JSON report, handed to a writer a piece at a time (false when a piece was not written or
// the strokes could not be read back).
using JsonProducer = std::function<bool(const std::function<bool(std::string_view)>&)>;

// The JSON is written a stroke at a time, into the file's temporary or to standard output.
bool write_json(const char* path, const JsonProducer& produce) {
  if (std::string_view(path) == "-") {
    int failed = 0;
    const bool done = produce([&failed](std::string_view piece) {
      if (std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size()) return true;
      failed = errno;
      return false;
    });
    if (!stdout_written(failed)) return false;
    if (!done) say(strokes_lost);
    return done;
  }
  pc::WholeFileWriter file;
  std::string error = file.open(path);
  if (error.empty()) {
    const bool done = produce([&file](std::string_view piece) { return file.write(piece); });
    // A file not written whole is not put in place: the writer removes it.
    error = file.commit_if(done, strokes_lost);
  }
  if (error.empty()) return true;
  say(pc::printable(path) + ": not written: " + error);
  return false;
}

// The page in each format given a path, drawn by render; false when one could not be drawn or
// written.
bool write_pages(const char* pdf_path, const char* svg_path,
                 const std::function<report::Page(report::PageFormat)>& render) {
  bool written = true;
  for (const auto& [path, format] : {std::pair{pdf_path, report::PageFormat::pdf},
                                     std::pair{svg_path, report::PageFormat::svg}}) {
    if (path == nullptr) continue;
    const report::Page page = render(format);
    if (!page.error.empty()) {
      say(pc::printable(path) + ": not drawn: " + page.error);
      written = false;
      continue;
    }
    written &= write(path, page.bytes);
  }
  return written;
}

// The report files asked for; nullptr: not asked. "-" is standard output.
struct Outputs {
  const char* json = nullptr;
  const char* pdf = nullptr;
  const char* svg = nullptr;
};

bool is_stdout(const char* path) {
  return path != nullptr && std::string_view(path) == "-";
}

// A report that goes to standard output takes the place of the table.
bool table_wanted(const Outputs& out) {
  return !is_stdout(out.json) && !is_stdout(out.pdf) && !is_stdout(out.svg);
}

// A PDF is not written to a terminal.
bool pdf_to_terminal(const Outputs& out) {
  if (!is_stdout(out.pdf) || !::isatty(STDOUT_FILENO)) return false;
  say("--pdf -: standard output is a terminal; give a file, or send it to a pipe");
  return true;
}

// The JSON and the pages asked for; false when one could not be written.
bool write_reports(const Outputs& out, const JsonProducer& json,
                   const std::function<report::Page(report::PageFormat)>& render) {
  bool written = true;
  if (out.json != nullptr) written &= write_json(out.json, json);
  written &= write_pages(out.pdf, out.svg, render);
  return written;
}

// The exit status of a run whose verdict is `verdict`. No verdict is no pass: the status says
// so as a failure does.
int status_of(bool written, report::Verdict verdict) {
  if (!written) return status_trouble;
  return verdict == report::Verdict::pass ? status_pass : status_fail;
}

// Two or more captures side by side. Every capture is read before anything is written; one
// that cannot be read is trouble, one in which no controller answered is a side like the
// others.
int compare(const std::vector<std::string>& captures, const report::ReadOptions& read_options,
            const report::Judging& judging, const Outputs& out) {
  if (pdf_to_terminal(out)) return status_trouble;
  std::vector<report::Side> sides(captures.size());
  for (size_t i = 0; i < captures.size(); ++i) {
    report::ReadResult read = report::read_capture(captures[i], read_options);
    if (!read.session) {
      say(captures[i] + ": " + read.error);
      return status_trouble;
    }
    if (!read.warning.empty()) say(captures[i] + ": " + read.warning);
    if (read.session->calibration && !read.session->calibration->limit_problem.empty()) {
      say(captures[i] + ": " + read.session->calibration->limit_problem);
      return status_trouble;
    }
    // The criteria are in mm on the glass, on every side.
    if (judging.criteria != nullptr && !read.session->panel_size) {
      say(captures[i] + ": --criteria " + judging.criteria->name +
          " needs the panel's size, which the capture does not record: give --panel-size WxH");
      return status_trouble;
    }
    sides[i] = report::make_side(captures[i], std::move(*read.session), judging);
  }
  bool table_written = true;
  if (table_wanted(out)) {
    report::print_comparison(stdout, sides);
    // The files are written also when the table could not be.
    table_written = stdout_written();
  }
  const bool written = write_reports(
      out,
      [&](const std::function<bool(std::string_view)>& piece) {
        return report::write_comparison_json(sides, piece);
      },
      [&](report::PageFormat format) { return report::render_comparison_page(format, sides); });
  return status_of(written && table_written, report::comparison_verdict(sides));
}

// One capture's report: the table, unless a report goes to standard output, and the files.
int report_one(const std::string& name, const report::ReadOptions& read_options,
               const report::Judging& judging, const Outputs& out) {
  Loaded loaded;
  if (!load(name, read_options, judging, loaded)) return status_trouble;
  if (pdf_to_terminal(out)) return status_trouble;
  bool table_written = true;
  if (table_wanted(out)) {
    const bool read_back = report::print_report(stdout, name, loaded.session, loaded.figures);
    // The files are written also when the table could not be.
    table_written = stdout_written();
    if (!read_back) say(strokes_lost);
    table_written &= read_back;
  }
  const bool written = write_reports(
      out,
      [&](const std::function<bool(std::string_view)>& piece) {
        return report::write_json_report(name, loaded.session, loaded.figures, piece);
      },
      [&](report::PageFormat format) {
        return report::render_page(format, name, loaded.session, loaded.figures);
      });
  return status_of(written && table_written, loaded.figures.verdict);
}

// What the reading takes from the command line. Each stroke's samples are let go once it is
// judged: memory stays the same however long the capture.
report::ReadOptions read_options_of(const report::CommandLine& line) {
  report::ReadOptions options;
  options.keep_strokes = false;
  options.accuracy = line.accuracy;
  options.panel_size = line.panel_size;
  options.identity = {line.serial, line.operator_name, line.note};
  if (line.tolerances) {
    options.tolerances = line.tolerances;
    options.tolerance_source = report::ToleranceSource::option;
  }
  return options;
}

// Every file of the run against every other, before any is read or written: no report takes
// the place of a capture, of ts.def or of another report, by any name.
bool files_apart(const report::CommandLine& line, const Outputs& out) {
  std::vector<pc::RunFile> files;
  for (const std::string& capture : line.captures) files.push_back({"the capture", capture, false});
  if (line.ts_def) files.push_back({"--ts-def", *line.ts_def, false});
  if (line.criteria && *line.criteria != "hid")
    files.push_back({"--criteria", *line.criteria, false});
  for (const auto& [role, path] :
       {std::pair{"--json", out.json}, std::pair{"--pdf", out.pdf}, std::pair{"--svg", out.svg}}) {
    if (path != nullptr && !is_stdout(path)) files.push_back({role, path, true});
  }
  const std::string clash = pc::check_run_files(files);
  if (clash.empty()) return true;
  say(clash + "; nothing was written");
  return false;
}

// --ts-def: its tolerances judge the session.
bool take_ts_def(const char* path, report::ReadOptions& options) {
  const report::TsDefRead read = report::read_ts_def(path);
  if (!read.error.empty()) {
    say(pc::printable(path) + ": " + read.error);
    return false;
  }
  if (!read.warning.empty()) say(pc::printable(path) + ": " + read.warning);
  options.tolerances = read.tolerances;
  options.tolerance_source = report::ToleranceSource::ts_def;
  return true;
}

int run(const report::CommandLine& line) {
  report::ReadOptions read_options = read_options_of(line);
  const Outputs out{line.json ? line.json->c_str() : nullptr,
                    line.pdf ? line.pdf->c_str() : nullptr, line.svg ? line.svg->c_str() : nullptr};
  if (!files_apart(line, out)) return status_trouble;
  if (line.ts_def && !take_ts_def(line.ts_def->c_str(), read_options)) return status_trouble;
  report::Judging judging{line.require_coverage};
  if (line.hold_seconds)
    judging.hold_us = static_cast<int64_t>(std::llround(*line.hold_seconds * 1e6));
  std::optional<report::Criteria> criteria;
  if (line.criteria) {
    std::string why;
    criteria = report::load_criteria(*line.criteria, why);
    if (!criteria) {
      say(pc::printable(*line.criteria) + ": " + why);
      return status_trouble;
    }
    judging.criteria = &*criteria;
  }
  if (line.captures.size() >= 2) return compare(line.captures, read_options, judging, out);
  return report_one(line.captures.front(), read_options, judging, out);
}

}  // namespace

int main(int argc, char** argv) {
  handle_signals();
  // Past a file-size limit (ulimit -f) a write fails with EFBIG, said like a full disk, and the
  // report's temporary file is removed, instead of SIGXFSZ ending the program midway.
  std::signal(SIGXFSZ, SIG_IGN);
  const report::CommandLine line = report::read_command_line(argc, argv);
  switch (line.action) {
    case report::CommandLine::Action::error:
      // One line, as the other programs say a wrong command line.
      say(line.error +
          "; usage: touchreport [OPTION]... CAPTURE... (touchreport --help lists them)");
      return status_trouble;
    case report::CommandLine::Action::help:
      usage(stdout);
      return stdout_written() ? status_pass : status_trouble;
    case report::CommandLine::Action::version:
      std::printf("touchreport %s\n", TB_VERSION);
      return stdout_written() ? status_pass : status_trouble;
    case report::CommandLine::Action::run:
      break;
  }
  return run(line);
}
