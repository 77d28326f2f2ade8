#pragma once
// A private X server for tests and benchmarks of the window, and a way to run programs
// beside it. Xvfb picks a free display number itself (-displayfd) and is ended by its pid.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace xvfb {

// The full path of a program on PATH, or empty.
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Starts argv[0] (a path) with these extra environment entries ("NAME=value"), in directory
// cwd when given, its stdout to out_fd when given. Returns its pid, or -1.
// This process's environment with the entries of env ("NAME=value") added, each in place of
// its namesake.
inline std::vector<std::string> environment_with(const std::vector<std::string>& env) {
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& extra : env) replaced |= name_of(*e) == name_of(extra);
    if (!replaced) environment.push_back(*e);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  return environment;
}

// The strings as the null-terminated array that exec and posix_spawn take; valid while the
// strings are.
inline std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   const std::string& cwd = {}, int out_fd = -1) {
  const std::vector<std::string> environment = environment_with(env);
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp = c_strings(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs a program to its end and returns what it wrote on stdout.
inline std::string run(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env = {}) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = spawn(argv, env, {}, fds[1]);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return out;
}

// Waits for a child to end; its exit status, or -1 when it did not end normally in time.
inline int wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    usleep(10000);
  }
}

class Server {
 public:
  // Starts Xvfb; display() is empty when it is not installed or did not come up.
  Server() {
    const std::string program = find_program("Xvfb");
    if (program.empty()) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The write end goes to Xvfb as fd 3, where it writes its display number.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // -noreset: an X server resets when its last client goes, and a program that connects
    // during the reset is turned away; here clients (xdotool) come and go all the time.
    std::vector<std::string> argv = {program,    "-displayfd", "3", "-nolisten",   "tcp",
                                     "-noreset", "-screen",    "0", "1280x1024x24"};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char c;
    while (pid_ > 0 && poll(&ready, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace xvfb
