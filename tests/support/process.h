#pragma once
// Other processes for the host tests and benchmarks: finding a program, starting one with an
// environment, a directory and standard streams of the test's choosing, running one to its end,
// waiting for one to end, and the CPU time one has used (for benchmarks: no test asserts it).

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/wait.h"

namespace host_harness {

// The full path of a program on PATH, or empty.
std::string find_program(const std::string& name);

// This process's environment changed by the entries of env: "NAME=value" in place of NAME's
// own (and of an earlier entry for NAME), "NAME" without '=' taking NAME away.
std::vector<std::string> environment_with(const std::vector<std::string>& env);

struct Streams {
  std::string cwd;         // empty: this process's
  std::string stdin_path;  // empty: this process's standard input
  int stdout_fd = -1;      // -1: this process's standard output; see stdout_to_stdin
  int stderr_fd = -1;      // -1: this process's standard error
  // Standard output on the file opened as standard input (a terminal, read and written).
  bool stdout_to_stdin = false;
  // In a session of its own: a terminal it opens as standard input becomes its controlling
  // terminal (a session leader opening a terminal acquires it).
  bool new_session = false;
};

// Starts argv[0] (a path) with these extra environment entries. Returns its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
            const Streams& streams = {});

// Runs a program to its end and returns what it wrote on stdout.
std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// What a program that ran to its end did.
struct Outcome {
  int status = -1;  // the exit status, or -1 when it did not end normally in time
  std::string out;
  std::string err;
};

// A program started with stdin on /dev/null and its stdout and stderr on pipes of their own;
// ended with SIGKILL if it still runs at the end.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
        const std::string& cwd = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end of its output and of the program, for at most the deadline.
  Outcome finish(std::chrono::milliseconds deadline = default_deadline);

 private:
  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};  // its stdout and stderr
  Outcome outcome_;
};

// Runs a program to its end, its stdout and stderr apart (Child::finish).
Outcome run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   std::chrono::milliseconds deadline = default_deadline);

// Waits for a child to end: its exit status, or -1 when it did not end normally in time (or was
// reaped already).
int wait_for_exit(pid_t pid, std::chrono::milliseconds deadline);

// CPU time that the threads of a live process have used so far, in seconds: the scheduler's
// count in nanoseconds for each thread (/proc/PID/task/TID/schedstat), or, where the kernel
// keeps none, the process's user and system time in clock ticks. -1 when it cannot be read.
double cpu_seconds_of(pid_t pid);

}  // namespace host_harness
