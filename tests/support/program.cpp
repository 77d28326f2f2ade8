/*
 * Starts a host program in a prepared directory, gathers its output through a pipe and ends it
 * again. The constructor settles the directory, start() fills it and spawns the program, and the
 * window comes last because it needs the pid and the directory. The waiting methods keep calling
 * output(), which moves what the pipe holds into out_ without blocking. A pid_ of -1 means there
 * is no program to signal or wait for.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/process.h"

namespace host_harness {

namespace fs = std::filesystem;

namespace {

fs::path new_temporary_dir() {
  // mkdtemp writes the chosen name over the X's, so it needs a string it may change.
  std::string name = (fs::temp_directory_path() / "host_program_XXXXXX").string();
  return mkdtemp(name.data()) == nullptr ? fs::path() : fs::path(name);
}

}  // namespace

Program::Program(const std::string& binary, const std::string& display,
                 const std::vector<std::string>& extra_env, const Options& options,
                 const std::function<void(const fs::path&)>& prepare)
    : dir_(options.dir.empty() ? new_temporary_dir() : options.dir),
      own_dir_(options.dir.empty()),
      pid_(start(binary, display, extra_env, options, prepare)),
      window_(display, pid_, dir_) {}

pid_t Program::start(const std::string& binary, const std::string& display,
                     const std::vector<std::string>& extra_env, const Options& options,
                     const std::function<void(const fs::path&)>& prepare) {
  if (dir_.empty()) return -1;
  if (options.ts_def) std::ofstream(dir_ / "ts.def") << *options.ts_def;
  // Comes after ts.def is written, so prepare may replace it, and before the modes are opened up.
  if (prepare) prepare(dir_);
  if (options.unprivileged) {
    // nobody must be able to work in the directory and to rewrite ts.def.
    chmod(dir_.c_str(), 0777);
    chmod((dir_ / "ts.def").c_str(), 0666);
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  // out_fd_ is declared before pid_, so its default has been set already and does not overwrite
  // this.
  out_fd_ = out[0];
  // Only the read end is non-blocking: output() stops at an empty pipe, while the program's own
  // writes still block.
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);

  std::vector<std::string> argv;
  if (options.unprivileged)
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  argv.push_back(binary);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  // X11 and SDL keep allocations to the end of the process that are not ours to free.
  std::vector<std::string> env = {"PC_VIDEO=", "PC_CAPTURE=", "ASAN_OPTIONS=detect_leaks=0"};
  if (!display.empty()) env.insert(env.end(), {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11"});
  // These go last because a later entry for a name replaces an earlier one.
  env.insert(env.end(), extra_env.begin(), extra_env.end());

  Streams streams;
  streams.cwd = dir_.string();
  if (options.terminal.empty()) {
    streams.stdin_path = "/dev/null";
    if (options.stdout_fd >= 0)
      streams.stdout_fd = options.stdout_fd;
    else if (options.collect_stdout)
      streams.stdout_fd = out[1];
  } else {
    streams.stdin_path = options.terminal;
    streams.stdout_to_stdin = true;
    streams.new_session = true;
  }
  streams.stderr_fd = out[1];
  const pid_t pid = spawn(argv, env, streams);
  close(out[1]);
  return pid;
}

Program::~Program() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_for_exit(pid_, default_deadline);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (own_dir_ && !dir_.empty()) fs::remove_all(dir_);
}

std::string Program::output() {
  char buf[512];
  for (ssize_t n; out_fd_ >= 0 && (n = read(out_fd_, buf, sizeof buf)) > 0;) out_.append(buf, n);
  return out_;
}

std::string Program::stderr_text() {
  std::string kept;
  std::istringstream lines(output());
  for (std::string line; std::getline(lines, line);) {
    if (line.find(": screen saved to ") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

bool Program::wait_for_stderr(const std::string& text) {
  return wait_until([&] { return stderr_text().find(text) != std::string::npos; });
}

int Program::wait_exit(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return -1;
  // Its output is read meanwhile, so that a full pipe never holds the program up.
  int status = -1;
  const bool ended = wait_until(
      [&] {
        output();
        status = wait_for_exit(pid_, std::chrono::milliseconds(0));
        // Death by a signal also gives -1; kill failing then shows that the process is gone and
        // not still running.
        return status >= 0 || kill(pid_, 0) != 0;
      },
      deadline);
  output();
  // Once reaped, the pid may be reused, so end() and the destructor must not signal it; after a
  // timeout it is kept for them.
  if (ended) pid_ = -1;
  return status;
}

int Program::end() {
  if (pid_ > 0) kill(pid_, SIGTERM);
  return wait_exit();
}

}  // namespace host_harness
