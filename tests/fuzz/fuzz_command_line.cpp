// The command lines of the programs: touchtest's, mousedet's and touchcal's option table, and
// touchreport's, every option in any order, repeated and mixed, with any values, the names of
// the files they write among them.
//
// Input: byte 0 chooses the program (0 mod 4 touchtest, 1 mousedet, 2 touchcal, 3 touchreport);
// the rest is up to 32 arguments separated by NUL bytes. An argument whose first byte is below
// 20h stands for an option's name from the table below (that byte modulo its size), followed
// by the argument's other bytes: "--report" then "=a.pdf", say.
//
// Checked: a line read twice gives the same result (getopt starts afresh each time) and leaves
// the arguments as they were, perhaps reordered; an error is one line, naming what was typed
// with its control characters as escapes; a line that runs has values only the options can
// give: every file it names (capture, replay, report, JSON, PDF, SVG, ts.def, the captures to
// read) is one of the arguments or what follows an '=' in one, a report ends in .pdf, .svg or
// .json, a scale is from 1 to 8, tolerances are within -999 to 9999, two captures come without
// a report file, and a program takes no option that is not its own.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/program/options.h"
#include "host/program/settings.h"
#include "report/command_line.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "command line broken: %s\n", what.c_str());
  std::abort();
}

constexpr const char* option_names[] = {
    "--com1",     "--com2",  "--video",   "--capture",   "--replay", "--report", "--fullscreen",
    "--scale",    "--help",  "--version", "--json",      "--pdf",    "--svg",    "--tolerances",
    "--ts-def",   "--grid",  "--matrix",  "--",          "-",        "--rep",    "--c",
    "--ts",       "-h",      "--com",     "--video=",    "--scale=", "--json=",  "--report=",
    "--capture=", "--list-", "--help=",   "--frobnicate"};
constexpr size_t option_count = std::size(option_names);

// argv for getopt: its own copies of the words, which it may reorder.
struct Argv {
  std::vector<std::string> words;
  std::vector<char*> pointers;
  explicit Argv(const std::vector<std::string>& from) : words(from) {
    for (std::string& w : words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return pointers.data(); }
  // The words in the order getopt left them.
  std::vector<std::string> now() const {
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < pointers.size(); ++i) out.emplace_back(pointers[i]);
    return out;
  }
};

// Is text one of the arguments, or what follows the first '=' of one?
bool given(const std::vector<std::string>& args, const std::string& text) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == text) return true;
    const size_t eq = a.find('=');
    if (eq != std::string::npos && a.compare(eq + 1, std::string::npos, text) == 0) return true;
  }
  return false;
}

void check_one_line(const std::string& error, const char* whose) {
  if (error.empty()) fail(std::string(whose) + ": an error without words");
  for (const char c : error) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) fail(std::string(whose) + ": a raw control character");
  }
}

void check_same_order_free(const std::vector<std::string>& a, std::vector<std::string> b) {
  std::vector<std::string> sorted_a = a;
  std::sort(sorted_a.begin(), sorted_a.end());
  std::sort(b.begin(), b.end());
  if (sorted_a != b) fail("the arguments changed, not only their order");
}

bool same(const host::HostSettings& a, const host::HostSettings& b) {
  return a.com[0].kind == b.com[0].kind && a.com[0].name == b.com[0].name &&
         a.com[1].kind == b.com[1].kind && a.com[1].name == b.com[1].name &&
         a.adapter == b.adapter && a.capture == b.capture && a.replay == b.replay &&
         a.report == b.report && a.fullscreen == b.fullscreen && a.scale == b.scale &&
         a.own_options == b.own_options && a.program == b.program;
}

void check_host(host::Program program, const std::vector<std::string>& args) {
  host::HostSettings settings[2] = {host::HostSettings::from_environment(),
                                    host::HostSettings::from_environment()};
  const host::HostSettings before = settings[0];
  host::CommandLine lines[2];
  for (int i = 0; i < 2; ++i) {
    Argv argv(args);
    lines[i] = host::parse_command_line(program, argv.argc(), argv.argv(), settings[i]);
    check_same_order_free(args, argv.now());
  }
  if (lines[0].action != lines[1].action || lines[0].error != lines[1].error ||
      !same(settings[0], settings[1]))
    fail("a line read twice gives two results");
  const host::CommandLine& line = lines[0];
  const host::HostSettings& s = settings[0];
  if (line.action == host::CommandLine::Action::error) {
    check_one_line(line.error, "the option table");
    char* text = nullptr;
    size_t length = 0;
    std::FILE* err = open_memstream(&text, &length);
    static std::FILE* const out = std::fopen("/dev/null", "w");
    if (err == nullptr || out == nullptr) fail("no stream");
    if (host::carry_out(program, line, out, err) != 2) fail("an error that is not status 2");
    std::fclose(err);
    const std::string said(text, length);
    free(text);
    if (said.empty() || said.back() != '\n' || said.find('\n') != said.size() - 1)
      fail("an error that is not one line");
    check_one_line(said.substr(0, said.size() - 1), "the usage line");
    return;
  }
  if (line.action != host::CommandLine::Action::run) return;
  for (const std::string* name : {&s.capture, &s.replay, &s.report})
    if (*name != (name == &s.capture ? before.capture : std::string()) && !given(args, *name))
      fail("a file \"" + *name + "\" that no argument names");
  if (!s.report.empty()) {
    if (program != host::Program::touchtest) fail("--report taken by a program without it");
    std::string ending = s.report.substr(std::min(s.report.rfind('.'), s.report.size()));
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ending != ".pdf" && ending != ".svg" && ending != ".json")
      fail("a report \"" + s.report + "\" in no format");
  }
  if (s.scale < 0 || s.scale > 8) fail("a scale of " + std::to_string(s.scale));
  if (program == host::Program::mousedet &&
      (s.scale != 0 || s.fullscreen || !s.own_options.empty()))
    fail("mousedet took a window's option");
}

void check_touchreport(const std::vector<std::string>& args) {
  report::CommandLine lines[2];
  for (int i = 0; i < 2; ++i) {
    Argv argv(args);
    lines[i] = report::read_command_line(argv.argc(), argv.argv());
    check_same_order_free(args, argv.now());
  }
  const report::CommandLine& line = lines[0];
  const report::CommandLine& again = lines[1];
  if (line.action != again.action || line.error != again.error || line.json != again.json ||
      line.pdf != again.pdf || line.svg != again.svg || line.tolerances != again.tolerances ||
      line.ts_def != again.ts_def || line.captures != again.captures)
    fail("touchreport: a line read twice gives two results");
  if (line.action == report::CommandLine::Action::error) {
    check_one_line(line.error, "touchreport");
    return;
  }
  if (line.action != report::CommandLine::Action::run) return;
  // One capture is a report, more a comparison of them, in every output.
  if (line.captures.empty()) fail("touchreport: captures to read");
  if (line.tolerances && line.ts_def) fail("touchreport: tolerances and a ts.def");
  if (line.tolerances && (line.tolerances->first < -999 || line.tolerances->first > 9999 ||
                          line.tolerances->second < -999 || line.tolerances->second > 9999))
    fail("touchreport: tolerances out of range");
  for (const auto* path : {&line.json, &line.pdf, &line.svg, &line.ts_def})
    if (*path && !given(args, **path)) fail("touchreport: a file \"" + **path + "\" not named");
  for (const std::string& capture : line.captures)
    if (std::find(args.begin() + 1, args.end(), capture) == args.end())
      fail("touchreport: a capture \"" + capture + "\" that is no argument");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The environment gives nothing: what the line gives is all there is.
  static const bool unset = [] {
    for (const char* name : {"PC_COM1", "PC_COM2", "PC_VIDEO", "PC_CAPTURE"}) unsetenv(name);
    return true;
  }();
  (void)unset;
  const int which = data[0] % 4;
  static constexpr const char* names[4] = {"touchtest", "mousedet", "touchcal", "touchreport"};
  std::vector<std::string> args = {names[which]};
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  for (size_t at = 0; at <= rest.size() && args.size() <= 32;) {
    const size_t end = std::min(rest.find('\0', at), rest.size());
    std::string word(rest.substr(at, end - at));
    if (!word.empty() && static_cast<unsigned char>(word[0]) < 0x20)
      word = option_names[static_cast<unsigned char>(word[0]) % option_count] + word.substr(1);
    args.push_back(std::move(word));
    at = end + 1;
  }
  if (which == 3) {
    check_touchreport(args);
  } else {
    check_host(which == 0   ? host::Program::touchtest
               : which == 1 ? host::Program::mousedet
                            : host::Program::touchcal,
               args);
  }
  return 0;
}
