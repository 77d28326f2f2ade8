// touchtest on the real machine: the host PC's ports, window, keyboard and clock, set up by
// the environment and the command line. With --report, the session's report is written from
// its capture when the program ends.
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/program/options.h"
#include "host/window/window_screen.h"
#include "platform/run_files.h"
#include "platform/stderr_line.h"
#include "platform/temporaries.h"
#include "report/outputs/write_report.h"
#include "touchtest/touchtest.h"
#include "touchtest/ts_def.h"

namespace {

// --report without --capture, or with a capture that is refused: the session is recorded into
// a file of a directory of its own, both removed at the end unless the report could not be
// written.
class TemporaryCapture {
 public:
  ~TemporaryCapture() {
    if (dir_.empty() || kept_) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // The capture's path, or empty when no directory could be made.
  std::string make() {
    std::string name =
        (std::filesystem::temp_directory_path() / "touchtest-report-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) return {};
    dir_ = name;
    return name + "/session.txt";
  }
  void keep() { kept_ = true; }

 private:
  std::string dir_;
  bool kept_ = false;
};

// A report that could not be written over what stands there now is refused before the
// session, not after it.
std::string report_target_problem(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : std::strerror(errno);
  return S_ISREG(st.st_mode) ? "" : "not a regular file: left alone";
}

// A signal that ends the program outside the session (the session's own handlers make every
// signal a quit request): before it, what was made for the recording is removed; while the
// report is written, its temporary file is removed and the capture kept, which a line says.
// Async-signal-safe: the line is made beforehand.
struct Ending {
  enum Phase : int { before, reporting, reported, not_reported };
  std::atomic<int> phase{before};
  char line[2048] = {};
  size_t line_length = 0;
  char capture[PATH_MAX] = {};    // the temporary capture, removed before the session
  char directory[PATH_MAX] = {};  // and its directory
};
Ending ending;

extern "C" void on_signal_outside_session(int) {
  pc::remove_temporaries();
  const int phase = ending.phase.load();
  if (phase == Ending::reporting) {
    if (::write(STDERR_FILENO, ending.line, ending.line_length) < 0) {
      // Nothing more can be said.
    }
  }
  // A report not written keeps its capture, which was named.
  if (phase == Ending::reporting || phase == Ending::not_reported) _exit(1);
  if (ending.capture[0] != '\0') ::unlink(ending.capture);
  if (ending.directory[0] != '\0') ::rmdir(ending.directory);
  _exit(0);
}

void handle_signals_outside_session() {
  struct sigaction action {};
  action.sa_handler = on_signal_outside_session;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&action.sa_mask, signal);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
}

void copy(char (&to)[PATH_MAX], const std::string& from) {
  std::snprintf(to, sizeof to, "%s", from.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  host::HostSettings settings = host::HostSettings::from_environment();
  if (const auto status = host::read_command_line(host::Program::touchtest, argc, argv, settings))
    return *status;
  settings.needs_window = true;
  if (const std::string problem = settings.enter_directory(); !problem.empty()) {
    pc::say_on_stderr(problem);
    return 2;
  }
  // Every file of the run against every other, and each output's directory, before any is
  // touched: a report never takes the place of what is replayed, of the capture or of ts.def.
  std::vector<pc::RunFile> own;
  if (settings.replay.empty()) own.push_back({"", touchtest::tolerance_file, false});
  if (const std::string clash = settings.clashing_files(own); !clash.empty()) {
    pc::say_on_stderr(clash + "; nothing was started");
    return 2;
  }
  TemporaryCapture temporary;
  if (!settings.report.empty()) {
    if (const std::string problem = report_target_problem(settings.report); !problem.empty()) {
      pc::say_on_stderr("--report " + settings.report + ": " + problem);
      return 2;
    }
    handle_signals_outside_session();
    const std::string made = temporary.make();
    copy(ending.capture, made);
    copy(ending.directory, made.empty() ? made : pc::directory_of(made));
    if (settings.capture.empty()) {
      settings.capture = made;
    } else {
      settings.capture_fallback = made;
    }
  }
  int status = 0;
  std::string recorded;
  {
    host::WindowPc machine(settings);
    // A quit request while the replay was read ends it as a quit does at any other time.
    if (!machine.started()) return host::quit_signal_received() ? 0 : 2;
    status = touchtest::run_touchtest(machine.pc());
    recorded = machine.recorded_capture();
    if (!settings.report.empty()) {
      // From here on a signal leaves the capture for a report made later.
      const bool kept = recorded != ending.capture;
      const std::string line =
          std::string(program_invocation_short_name) + ": --report " +
          pc::printable(settings.report) + ": not written: ended by a signal" +
          (recorded.empty() ? std::string()
           : kept           ? "; the session's capture is " + pc::printable(recorded)
                            : "; the session's capture is kept in " + pc::printable(recorded)) +
          "\n";
      ending.line_length = std::min(line.size(), sizeof ending.line);
      std::memcpy(ending.line, line.data(), ending.line_length);
      ending.phase.store(Ending::reporting);
    }
  }  // the ports and the window back, the capture complete
  if (!settings.report.empty()) {
    const bool kept = recorded != ending.capture;
    const std::string error = recorded.empty()
                                  ? "the session could not be recorded"
                                  : report::write_session_report(recorded, settings.report, kept);
    ending.phase.store(error.empty() ? Ending::reported : Ending::not_reported);
    if (!error.empty()) {
      std::string line = "--report " + pc::printable(settings.report) + ": not written: " + error;
      if (!recorded.empty() && !kept) {
        temporary.keep();
        line += "; the session's capture is kept in " + pc::printable(recorded);
      }
      pc::say_on_stderr(line);
      return 1;
    }
  }
  return status;
}
