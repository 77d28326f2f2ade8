#include "tests/support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "tests/support/process.h"

extern char** environ;

namespace host_harness {

XServer::XServer() {
  // Without a session bus address, SDL's start asks D-Bus to autolaunch one, and D-Bus forks
  // for it from within the program's threads. Under the sanitizer that child can hang in the
  // allocator before it reaches exec. The tests' programs have no use for a session bus: give
  // them an address that fails at once. A bus the developer has is left alone.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/touchbench-tests-no-session-bus", 0);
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
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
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

XServer::~XServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string missing_x_tools() {
  if (find_program("Xvfb").empty() || find_program("xdotool").empty())
    return "Xvfb or xdotool is not installed (apt-get install xvfb xdotool)";
  return {};
}

}  // namespace host_harness
