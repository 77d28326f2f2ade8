// touchreport: the figures of a touchtest session, from its capture.

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "report/figures.h"
#include "report/json_report.h"
#include "report/output_file.h"
#include "report/page.h"
#include "report/session.h"
#include "report/text.h"

namespace {

constexpr int status_pass = 0;
constexpr int status_fail = 1;
constexpr int status_trouble = 2;

void usage(std::FILE* out) {
  std::fputs(
      "Usage: touchreport [OPTION]... CAPTURE\n"
      "       touchreport CAPTURE_A CAPTURE_B\n"
      "The figures of a touchtest session from its capture: every stroke judged by\n"
      "the bench's Linear test, with its straightness, report rate and jitter; the\n"
      "panel's coverage; the wire's health. Two captures are compared side by side.\n"
      "\n"
      "  --json FILE         write every figure as JSON\n"
      "  --pdf FILE          write the one-page report as PDF\n"
      "  --svg FILE          write the one-page report as SVG\n"
      "  --tolerances H,V    judge with these tolerances instead of the capture's\n"
      "  --ts-def FILE       judge with the tolerances of this ts.def\n"
      "  -h, --help          show this help and exit\n"
      "  -V, --version       show the version and exit\n"
      "\n"
      "Exit status: 0 every decided stroke passes, 1 a stroke fails, 2 trouble (a\n"
      "capture that cannot be read, a wrong option, a report that cannot be written).\n",
      out);
}

void say(const std::string& line) {
  std::fprintf(stderr, "touchreport: %s\n", line.c_str());
}

// "12,25"
bool parse_tolerances(const char* text, std::pair<int, int>& out) {
  int h = 0;
  int v = 0;
  int used = 0;
  if (std::sscanf(text, "%d,%d%n", &h, &v, &used) != 2 || text[used] != '\0') return false;
  if (h < -999 || h > 9999 || v < -999 || v > 9999) return false;
  out = {h, v};
  return true;
}

// ts.def as touchtest reads it; only a regular file, opened without blocking.
std::string read_ts_def(const char* path, std::pair<int, int>& out) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "not a regular file";
  }
  std::FILE* file = ::fdopen(fd, "r");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    return std::strerror(error);
  }
  // touchtest's reading: "%4d" twice, white space skipped, at most four characters a field.
  int h = 0;
  int v = 0;
  const bool read = std::fscanf(file, "%4d", &h) == 1 && std::fscanf(file, "%4d", &v) == 1;
  std::fclose(file);
  if (!read) return "holds no H and V tolerances";
  out = {h, v};
  return {};
}

struct Loaded {
  report::Session session;
  report::Figures figures;
};

bool load(const std::string& path, const report::ReadOptions& options, Loaded& out) {
  report::ReadResult read = report::read_capture(path, options);
  if (!read.session) {
    say(path + ": " + read.error);
    return false;
  }
  if (!read.session->controller.found) {
    say(path + ": no controller answered the handshake in this capture");
    return false;
  }
  out.session = std::move(*read.session);
  out.figures = report::compute_figures(out.session);
  return true;
}

bool write(const char* path, std::string_view bytes) {
  const std::string error = report::write_file_whole(path, bytes);
  if (error.empty()) return true;
  say(std::string(path) + ": not written: " + error);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  enum { opt_json = 256, opt_pdf, opt_svg, opt_tolerances, opt_ts_def, opt_help, opt_version };
  const option options[] = {
      {"json", required_argument, nullptr, opt_json},
      {"pdf", required_argument, nullptr, opt_pdf},
      {"svg", required_argument, nullptr, opt_svg},
      {"tolerances", required_argument, nullptr, opt_tolerances},
      {"ts-def", required_argument, nullptr, opt_ts_def},
      {"help", no_argument, nullptr, opt_help},
      {"version", no_argument, nullptr, opt_version},
      {nullptr, 0, nullptr, 0},
  };
  const char* json_path = nullptr;
  const char* pdf_path = nullptr;
  const char* svg_path = nullptr;
  report::ReadOptions read_options;
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "hV", options, nullptr);
    if (c == -1) break;
    switch (c) {
      case opt_json:
        json_path = optarg;
        break;
      case opt_pdf:
        pdf_path = optarg;
        break;
      case opt_svg:
        svg_path = optarg;
        break;
      case opt_tolerances: {
        std::pair<int, int> t;
        if (!parse_tolerances(optarg, t)) {
          say(std::string("--tolerances wants H,V in controller units, e.g. 12,12, not \"") +
              optarg + "\"");
          return status_trouble;
        }
        read_options.tolerances = t;
        read_options.tolerance_source = report::ToleranceSource::option;
        break;
      }
      case opt_ts_def: {
        std::pair<int, int> t;
        const std::string error = read_ts_def(optarg, t);
        if (!error.empty()) {
          say(std::string(optarg) + ": " + error);
          return status_trouble;
        }
        read_options.tolerances = t;
        read_options.tolerance_source = report::ToleranceSource::ts_def;
        break;
      }
      case 'h':
      case opt_help:
        usage(stdout);
        return status_pass;
      case 'V':
      case opt_version:
        std::printf("touchreport %s\n", TB_VERSION);
        return status_pass;
      default:
        if (optopt != 0 && optopt < opt_json) {
          say(std::string("option -") + static_cast<char>(optopt) + " is not known");
        } else if (optopt >= opt_json) {
          say(std::string(argv[optind - 1]) + " wants a value");
        } else {
          say(std::string(argv[optind - 1]) + " is not an option");
        }
        usage(stderr);
        return status_trouble;
    }
  }
  const int captures = argc - optind;
  if (captures < 1 || captures > 2) {
    say(captures < 1 ? "which capture?" : "one capture, or two to compare");
    usage(stderr);
    return status_trouble;
  }
  if (captures == 2 && (json_path || pdf_path || svg_path)) {
    say("--json, --pdf and --svg report one capture, not a comparison");
    return status_trouble;
  }

  if (captures == 2) {
    Loaded loaded[2];
    for (int i = 0; i < 2; ++i)
      if (!load(argv[optind + i], read_options, loaded[i])) return status_trouble;
    const std::string names[2] = {argv[optind], argv[optind + 1]};
    const report::Session sessions[2] = {loaded[0].session, loaded[1].session};
    const report::Figures figures[2] = {loaded[0].figures, loaded[1].figures};
    report::print_comparison(stdout, names, sessions, figures);
    std::fflush(stdout);
    const bool fail =
        figures[0].verdict == report::Verdict::fail || figures[1].verdict == report::Verdict::fail;
    return fail ? status_fail : status_pass;
  }

  const std::string name = argv[optind];
  Loaded loaded;
  if (!load(name, read_options, loaded)) return status_trouble;
  report::print_report(stdout, name, loaded.session, loaded.figures);
  std::fflush(stdout);

  bool written = true;
  if (json_path != nullptr)
    written &= write(json_path, report::json_report(name, loaded.session, loaded.figures));
  for (const auto& [path, format] : {std::pair{pdf_path, report::PageFormat::pdf},
                                     std::pair{svg_path, report::PageFormat::svg}}) {
    if (path == nullptr) continue;
    const report::Page page = report::render_page(format, name, loaded.session, loaded.figures);
    if (!page.error.empty()) {
      say(std::string(path) + ": not drawn: " + page.error);
      written = false;
      continue;
    }
    written &= write(path, page.bytes);
  }
  if (!written) return status_trouble;
  return loaded.figures.verdict == report::Verdict::fail ? status_fail : status_pass;
}
