#pragma once
// A program run as an interactive shell runs "program &": a stand-in shell leads a session of
// its own whose controlling terminal is the test's pseudo-terminal, holds the terminal's
// foreground with its own process group, and starts the program in a process group of its own,
// in the background. Job control then applies as at a real shell: a change of the terminal's
// settings from the background stops the program with SIGTTOU.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/wait.h"

namespace host_harness {

// How a background job ended.
struct JobEnd {
  int status = -1;     // its exit status, or -1
  int signal = 0;      // the signal that ended it, or 0
  int stopped_by = 0;  // the signal that stopped it (it was then killed), or 0
};

class BackgroundJob {
 public:
  // argv[0] is a path. The program's stdin and stdout are the terminal (stdout to stdout_path
  // instead, when given: "program > out &"), its stderr is stderr_fd (or /dev/null), its
  // directory cwd (or this process's); env as for spawn().
  BackgroundJob(const std::string& terminal, const std::vector<std::string>& argv,
                const std::vector<std::string>& env = {}, const std::string& cwd = {},
                const std::string& stdout_path = {}, int stderr_fd = -1);
  // Kills the shell and the program if they still run.
  ~BackgroundJob();
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  bool started() const { return shell_ > 0 && job_ > 0; }
  pid_t pid() const { return job_; }  // the program's
  // Waits for the program to end or to stop.
  JobEnd wait(std::chrono::milliseconds deadline = default_deadline);

 private:
  pid_t shell_ = -1;
  pid_t job_ = -1;
};

}  // namespace host_harness
