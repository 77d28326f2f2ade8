#pragma once
// Which thread of the process does what: a thread's id, whether it sleeps in epoll, how often
// the others have slept, and a receive handler that notes the thread of each byte. For the tests
// of the program's wait (host/serial/program_wait.h).

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace host_test {

inline pid_t thread_id() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

inline std::string task_file(pid_t tid, const char* name) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The thread is asleep in epoll_wait (or epoll_pwait): on the wait queues of what it waits for.
inline bool asleep_in_epoll(pid_t tid) {
  const std::string stat = task_file(tid, "stat");
  const size_t state = stat.rfind(')');
  if (state == std::string::npos || stat.compare(state + 2, 1, "S") != 0) return false;
  const long call = std::atol(task_file(tid, "syscall").c_str());
  return call == SYS_epoll_wait || call == SYS_epoll_pwait || call == SYS_epoll_pwait2;
}

// How often the process's other threads than these have gone to sleep.
inline long sleeps_of_others(std::initializer_list<pid_t> but) {
  long sleeps = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const pid_t tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
    if (std::find(but.begin(), but.end(), tid) != but.end()) continue;
    std::istringstream status(task_file(tid, "status"));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sleeps += std::atol(line.c_str() + 24);
  }
  return sleeps;
}

// Each byte with the thread that handed it to the handler.
struct ThreadCollector {
  std::mutex mutex;
  std::string bytes;
  std::vector<pid_t> threads;
  static void handler(void* context, uint8_t byte) {
    auto* self = static_cast<ThreadCollector*>(context);
    std::lock_guard lock(self->mutex);
    self->bytes.push_back(static_cast<char>(byte));
    self->threads.push_back(thread_id());
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return bytes.size();
  }
};

}  // namespace host_test
