#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/wait.h"

extern char** environ;

namespace host_harness {

namespace fs = std::filesystem;

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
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

std::vector<std::string> environment_with(const std::vector<std::string>& env) {
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& extra : env) replaced |= name_of(*e) == name_of(extra);
    if (!replaced) environment.push_back(*e);
  }
  for (size_t i = 0; i < env.size(); ++i) {
    bool overridden = env[i].find('=') == std::string::npos;  // a name alone: taken away
    for (size_t j = i + 1; j < env.size(); ++j) overridden |= name_of(env[i]) == name_of(env[j]);
    if (!overridden) environment.push_back(env[i]);
  }
  return environment;
}

namespace {

// The strings as the null-terminated array that posix_spawn takes; valid while the strings are.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const Streams& streams) {
  const std::vector<std::string> environment = environment_with(env);
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp = c_strings(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (streams.new_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  if (!streams.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, streams.cwd.c_str());
  if (!streams.stdin_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.stdin_path.c_str(),
                                     streams.stdout_to_stdin ? O_RDWR : O_RDONLY, 0);
  }
  if (streams.stdout_to_stdin)
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  else if (streams.stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, streams.stdout_fd, STDOUT_FILENO);
  if (streams.stderr_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, streams.stderr_fd, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  Streams streams;
  streams.stdout_fd = fds[1];
  const pid_t pid = spawn(argv, env, streams);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return out;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& cwd) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  Streams streams;
  streams.cwd = cwd;
  streams.stdin_path = "/dev/null";
  streams.stdout_fd = out[1];
  streams.stderr_fd = err[1];
  pid_ = spawn(argv, env, streams);
  close(out[1]);
  close(err[1]);
  fds_[0] = out[0];
  fds_[1] = err[0];
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : fds_) {
    if (fd >= 0) close(fd);
  }
}

Outcome Child::finish(std::chrono::milliseconds deadline) {
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  std::string* texts[2] = {&outcome_.out, &outcome_.err};
  while (fds_[0] >= 0 || fds_[1] >= 0) {
    pollfd polled[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(polled, 2, static_cast<int>(left.count())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds_[i] < 0 || polled[i].revents == 0) continue;
      char buf[512];
      const ssize_t n = read(fds_[i], buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds_[i]);
        fds_[i] = -1;
      }
    }
  }
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
  const int status = wait_for_exit(pid_, std::max(left, std::chrono::milliseconds(0)));
  if (pid_ > 0 && (status >= 0 || kill(pid_, 0) != 0)) pid_ = -1;  // ended and reaped
  outcome_.status = status;
  return outcome_;
}

Outcome run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   std::chrono::milliseconds deadline) {
  Child child(argv, env);
  return child.finish(deadline);
}

int wait_for_exit(pid_t pid, std::chrono::milliseconds deadline) {
  if (pid <= 0) return -1;  // never waitpid(-1): that is any child
  int status = 0;
  bool ended = false;
  wait_until(
      [&] {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        ended = got == pid;
        return got != 0;  // ended, or not a child of ours (any more)
      },
      deadline);
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double cpu_seconds_of(pid_t pid) {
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
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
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

}  // namespace host_harness
