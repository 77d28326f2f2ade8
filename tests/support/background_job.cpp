#include "tests/support/background_job.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/process.h"

namespace host_harness {

namespace {

// The shell's exit status tells how the program ended: its own status below 128, 128 + the
// signal that ended it, 192 + the signal that stopped it. 255: the shell could not start it.
constexpr int ended_by_signal = 128;
constexpr int stopped_by_signal = 192;
constexpr int could_not_start = 255;

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

BackgroundJob::BackgroundJob(const std::string& terminal, const std::vector<std::string>& argv,
                             const std::vector<std::string>& env, const std::string& cwd,
                             const std::string& stdout_path, int stderr_fd) {
  // Everything the children need is made before fork: after it, a child of a process with
  // threads may call only async-signal-safe functions.
  const std::vector<std::string> environment = environment_with(env);
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp = c_strings(environment);
  int told[2];  // the shell tells the job's pid through it
  if (pipe2(told, O_CLOEXEC) != 0) return;
  shell_ = fork();
  if (shell_ != 0) {
    close(told[1]);
    if (shell_ > 0 && read(told[0], &job_, sizeof job_) != sizeof job_) job_ = -1;
    close(told[0]);
    return;
  }
  close(told[0]);

  // The shell: a session of its own, the terminal its controlling terminal (a session leader
  // that opens a terminal acquires it), and its process group the terminal's foreground.
  setsid();
  const int tty = open(terminal.c_str(), O_RDWR);
  if (tty < 0) _exit(could_not_start);
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);  // a process group of its own, not the foreground one
    dup2(tty, STDIN_FILENO);
    if (stdout_path.empty()) {
      dup2(tty, STDOUT_FILENO);
    } else {
      const int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(could_not_start);
      dup2(out, STDOUT_FILENO);
    }
    if (stderr_fd >= 0) {
      dup2(stderr_fd, STDERR_FILENO);
    } else {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(could_not_start);
    // Signals as a shell leaves them to a background job.
    signal(SIGTTOU, SIG_DFL);
    signal(SIGTTIN, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
    execve(args[0], args.data(), envp.data());
    _exit(could_not_start);
  }
  if (job < 0) _exit(could_not_start);
  setpgid(job, job);
  if (write(told[1], &job, sizeof job) != sizeof job) _exit(could_not_start);
  close(told[1]);
  int status = 0;
  while (waitpid(job, &status, WUNTRACED) < 0) {
  }
  if (WIFSTOPPED(status)) {
    kill(job, SIGKILL);
    waitpid(job, nullptr, 0);
    _exit(stopped_by_signal + WSTOPSIG(status));
  }
  if (WIFSIGNALED(status)) _exit(ended_by_signal + WTERMSIG(status));
  _exit(WEXITSTATUS(status) & 0x7F);
}

BackgroundJob::~BackgroundJob() {
  if (shell_ > 0) {
    // The job leads a process group of its own.
    if (job_ > 0) kill(-job_, SIGKILL);
    kill(shell_, SIGKILL);
    wait_for_exit(shell_, default_deadline);
  }
}

JobEnd BackgroundJob::wait(std::chrono::milliseconds deadline) {
  JobEnd end;
  if (shell_ <= 0) return end;
  const int code = wait_for_exit(shell_, deadline);
  if (code < 0) return end;
  shell_ = -1;
  if (code >= stopped_by_signal && code < could_not_start) {
    end.stopped_by = code - stopped_by_signal;
  } else if (code >= ended_by_signal && code < stopped_by_signal) {
    end.signal = code - ended_by_signal;
  } else if (code < ended_by_signal) {
    end.status = code;
  }
  return end;
}

}  // namespace host_harness
