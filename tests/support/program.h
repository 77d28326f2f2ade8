#pragma once
// One run of a host program (touchtest, mousedet, a probe) for the host tests and benchmarks:
// in a directory of its own (with ts.def) or one the test names, its stderr collected through a
// pipe, stdin and stdout on a terminal of the test's when asked (then the program's controlling
// terminal), optionally as an unprivileged user; its window on the test's X server.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/wait.h"
#include "tests/support/window.h"

namespace host_harness {

// ts.def as touchtest writes it, with H and V at 12.
inline constexpr const char* ts_def_12_12 = "  12  12\n";

struct Options {
  std::vector<std::string> args;                     // the program's command line after its name
  std::optional<std::string> ts_def = ts_def_12_12;  // nullopt: no ts.def written
  // The directory to run in, left in place afterwards; empty: a new temporary one, removed.
  std::filesystem::path dir;
  std::string terminal;       // a terminal's path: stdin and stdout, and the controlling terminal
  bool unprivileged = false;  // run as nobody, through setpriv
  // Without a terminal, standard output goes to stdout_fd (a pipe, say) when given, or else
  // with collect_stdout into the same pipe as stderr, or else to this process's.
  int stdout_fd = -1;
  bool collect_stdout = false;
};

class Program {
 public:
  // extra_env: "NAME=value" entries that replace inherited ones. display empty: no X server.
  // Standard input is the terminal or else /dev/null, as when started from a desktop launcher.
  // prepare makes more of the directory before the program starts.
  Program(const std::string& binary, const std::string& display,
          const std::vector<std::string>& extra_env, const Options& options = {},
          const std::function<void(const std::filesystem::path&)>& prepare = {});
  // Ends the program with SIGTERM if it still runs.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& dir() const { return dir_; }

  // The program's window (see Window).
  Window& window() { return window_; }
  const Window& window() const { return window_; }
  bool find_window() { return window_.find(); }
  void focus() { window_.focus(); }
  void key(const std::string& name) { window_.key(name); }
  std::string x(std::vector<std::string> args) const { return window_.x(std::move(args)); }
  std::string wait_for_text(int row, int column, const std::string& text) {
    return window_.wait_for_text(row, column, text);
  }
  const sim::ScreenShot& shot() const { return window_.shot(); }

  // Everything written on stderr (and stdout, when collected) so far.
  std::string output();
  // The same, with the lines about saved screens left out.
  std::string stderr_text();
  // Waits for stderr to hold this text.
  bool wait_for_stderr(const std::string& text);

  // Waits for the program to end: its exit status, or -1 when it did not end normally in time.
  int wait_exit(std::chrono::milliseconds deadline = default_deadline);
  // Sends SIGTERM and waits for the end, as wait_exit().
  int end();

 private:
  pid_t start(const std::string& binary, const std::string& display,
              const std::vector<std::string>& extra_env, const Options& options,
              const std::function<void(const std::filesystem::path&)>& prepare);

  std::filesystem::path dir_;
  bool own_dir_ = false;
  int out_fd_ = -1;
  pid_t pid_ = -1;
  std::string out_;
  Window window_;
};

}  // namespace host_harness
