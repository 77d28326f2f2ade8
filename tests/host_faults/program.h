#pragma once
// One run of touchtest or mousedet for the fault tests: its own directory (with ts.def), its
// stderr collected through a pipe, stdin and stdout on a terminal of the test's when asked
// (then the program's controlling terminal), optionally as an unprivileged user. For touchtest
// the window on the test's X server, its keys typed with xdotool and its screen read back from
// F12's screenshots.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/virtual_pc.h"
#include "platform/video.h"
#include "tests/host_window/xvfb.h"
#include "tests/support/host_screen.h"

extern char** environ;

namespace host_faults {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Options {
  std::optional<std::string> ts_def = "  12  12\n";  // nullopt: no ts.def
  std::string terminal;       // a terminal's path: stdin and stdout, and the controlling terminal
  bool unprivileged = false;  // run as nobody, through setpriv
  int stdout_fd = -1;         // without a terminal: standard output goes here (a pipe, say)
};

// CPU time that the threads of a live process have used so far, in seconds: the scheduler's
// count in nanoseconds for each thread (/proc/PID/task/TID/schedstat), or, where the kernel
// keeps none, the process's user and system time in clock ticks.
inline double cpu_seconds_of(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  double ns = 0;
  bool counted = false;
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double on_cpu = 0;
    if (in >> on_cpu) {
      ns += on_cpu;
      counted = true;
    }
  }
  if (counted) return ns / 1e9;
  std::ifstream in(proc / "stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t after_name = stat.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(after_name + 2));
  std::string field;
  // Fields 3 to 13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) fields >> field;
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class Program {
 public:
  // env: "NAME=value" entries that replace inherited ones. display empty: no X server.
  // prepare makes more of the directory before the program starts.
  Program(const std::string& binary, const std::string& display,
          const std::vector<std::string>& extra_env, const Options& options = {},
          const std::function<void(const fs::path&)>& prepare = {})
      : display_(display) {
    char dir_template[] = "/tmp/host_faults_XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return;
    dir_ = dir_template;
    if (options.ts_def) std::ofstream(dir_ / "ts.def") << *options.ts_def;
    if (prepare) prepare(dir_);
    if (options.unprivileged) {
      // nobody must be able to work in the directory and to rewrite ts.def.
      chmod(dir_.c_str(), 0777);
      chmod((dir_ / "ts.def").c_str(), 0666);
    }
    adapter_.set_mode(pc::mode_vga_graphics);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return;
    err_fd_ = err[0];
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);

    std::vector<std::string> argv;
    if (options.unprivileged)
      argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    argv.push_back(binary);
    std::vector<std::string> env = {"PC_VIDEO=", "PC_CAPTURE="};
    if (!display.empty()) env.insert(env.end(), {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11"});
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    pid_ = spawn(argv, env, dir_, options.terminal, err[1], options.stdout_fd);
    close(err[1]);
    xdotool_ = xvfb::find_program("xdotool");
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      xvfb::wait_for_exit(pid_, 10s);
    }
    if (err_fd_ >= 0) close(err_fd_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  const fs::path& dir() const { return dir_; }

  // Waits for the program's window and gives it the keyboard.
  bool find_window() {
    const bool found = host_screen::eventually([&] {
      window_ = x({"search", "--onlyvisible", "--pid", std::to_string(pid_)});
      return !window_.empty();
    });
    window_ = window_.substr(0, window_.find('\n'));
    if (found) focus();
    return found;
  }
  const std::string& window() const { return window_; }
  void focus() { x({"windowfocus", "--sync", window_}); }
  // xdotool key names: "r", "Escape", "2".
  void key(const std::string& name) { x({"key", name}); }
  std::string x(std::vector<std::string> args) const {
    args.insert(args.begin(), xdotool_);
    return xvfb::run(args, {"DISPLAY=" + display_});
  }

  // Takes screenshots until (row, column) shows the text, or the time is up; returns the last
  // reading of that many cells. shot() is the last screenshot.
  std::string wait_for_text(int row, int column, const std::string& text) {
    std::string seen;
    host_screen::eventually(
        [&] {
          std::this_thread::sleep_for(200ms);
          key("F12");
          char name[32];
          std::snprintf(name, sizeof name, "screen-%04d.png", ++shots_);
          host_screen::Png png;
          if (!host_screen::eventually([&] { return host_screen::read_png(dir_ / name, png); }, 5s))
            return false;
          shot_ = sim::ScreenShot::of_pixels(adapter_, png.pixels);
          seen = shot_.text(row, column, static_cast<int>(text.size()));
          return seen == text;
        },
        15s);
    return seen;
  }
  const sim::ScreenShot& shot() const { return shot_; }

  // Everything written on stderr so far, with the lines about saved screens left out.
  std::string stderr_text() {
    char buf[512];
    for (ssize_t n; (n = read(err_fd_, buf, sizeof buf)) > 0;) err_.append(buf, n);
    std::string kept;
    std::istringstream lines(err_);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(": screen saved to ") == std::string::npos) kept += line + "\n";
    }
    return kept;
  }
  // Waits for stderr to hold this text.
  bool wait_for_stderr(const std::string& text) {
    return host_screen::eventually([&] { return stderr_text().find(text) != std::string::npos; },
                                   15s);
  }

  // The exit status, or -1 when it did not end normally in time.
  int wait_exit(std::chrono::milliseconds timeout = 20s) {
    const int status = xvfb::wait_for_exit(pid_, timeout);
    if (status >= 0) pid_ = -1;
    return status;
  }

 private:
  // Like xvfb::spawn, in cwd, and stderr to err_fd; with a terminal, in a new session whose
  // controlling terminal it becomes (a session leader opening a terminal acquires it).
  static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const fs::path& cwd, const std::string& terminal, int err_fd, int out_fd) {
    const std::vector<std::string> environment = xvfb::environment_with(env);
    std::vector<char*> args = xvfb::c_strings(argv);
    std::vector<char*> envp = xvfb::c_strings(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (terminal.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    } else {
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal.c_str(), O_RDWR, 0);
      posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
  }

  std::string display_;
  std::string xdotool_;
  fs::path dir_;
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string err_;
  std::string window_;
  int shots_ = 0;
  pc::VideoAdapter adapter_{pc::Adapter::vga};
  sim::ScreenShot shot_ = sim::ScreenShot::of_pixels(adapter_, {});
};

}  // namespace host_faults
