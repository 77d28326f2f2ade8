// touchtest on the real machine: the host PC's ports, window, keyboard and clock, set up by
// the environment and the command line. With --report, the session's report is written from
// its capture when the program ends.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host/program/options.h"
#include "platform/host/window/window_screen.h"
#include "platform/stderr_line.h"
#include "report/write_report.h"
#include "touchtest/touchtest.h"

namespace {

// --report without --capture: the session is recorded into a file of a directory of its own,
// both removed at the end.
class TemporaryCapture {
 public:
  ~TemporaryCapture() {
    if (dir_.empty()) return;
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

 private:
  std::string dir_;
};

// A report that could not be written over what stands there now is refused before the
// session, not after it.
std::string report_target_problem(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : std::strerror(errno);
  return S_ISREG(st.st_mode) ? "" : "not a regular file: left alone";
}

}  // namespace

int main(int argc, char** argv) {
  host::HostSettings settings = host::HostSettings::from_environment();
  if (const auto status = host::read_command_line(host::Program::touchtest, argc, argv, settings))
    return *status;
  settings.needs_window = true;
  TemporaryCapture temporary;
  const bool capture_kept = !settings.capture.empty();
  if (!settings.report.empty()) {
    if (const std::string problem = report_target_problem(settings.report); !problem.empty()) {
      pc::say_on_stderr("--report " + settings.report + ": " + problem);
      return 2;
    }
    if (settings.capture.empty()) settings.capture = temporary.make();
  }
  int status = 0;
  {
    host::WindowPc machine(settings);
    // A quit request while the replay was read ends it as a quit does at any other time.
    if (!machine.started()) return host::quit_signal_received() ? 0 : 2;
    status = touchtest::run_touchtest(machine.pc());
  }  // the ports and the window back, the capture complete
  if (!settings.report.empty()) {
    const std::string error =
        report::write_session_report(settings.capture, settings.report, capture_kept);
    if (!error.empty()) {
      pc::say_on_stderr("--report " + settings.report + ": not written: " + error);
      return 1;
    }
  }
  return status;
}
