// The commands of docs/guide.md run as written. Every fenced block of the guide says what it
// is in its info string:
//
//   sh          commands that need no hardware and end by themselves: run with bash -e, in
//               order, in one fresh directory; each block must end with status 0
//   sh exit=N   the same, ending with status N
//   sh window   one command that opens touchtest's window: run under a private X server,
//               still running after a while, and ended by SIGTERM with status 0
//   text output what the sh block before it writes, exactly
//   text        shown only: output of another machine, or commands that need hardware or
//               change the machine
//
// The directory holds `build`, a link to this build, so that the guide's build/... paths work,
// and `docs`, a link to the source's docs/.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/png_file.h"
#include "tests/support/process.h"
#include "tests/support/work_dir.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path source_dir = TB_SOURCE_DIR;
const fs::path binary_dir = TB_BINARY_DIR;

struct Block {
  int line = 0;  // of the opening fence
  std::string info;
  std::string text;
};

std::vector<Block> fenced_blocks(const std::string& markdown) {
  std::vector<Block> blocks;
  Block* open = nullptr;
  int number = 0;
  size_t start = 0;
  while (start < markdown.size()) {
    size_t end = markdown.find('\n', start);
    if (end == std::string::npos) end = markdown.size();
    const std::string line = markdown.substr(start, end - start);
    ++number;
    if (line.starts_with("```")) {
      if (open == nullptr) {
        blocks.push_back({number, line.substr(3), {}});
        open = &blocks.back();
      } else {
        open = nullptr;
      }
    } else if (open != nullptr) {
      open->text += line + "\n";
    }
    start = end + 1;
  }
  EXPECT_EQ(open, nullptr) << "a fence is not closed";
  return blocks;
}

// bash with these arguments, in the current directory, stdin from /dev/null, stdout and stderr
// into `log`. Returns the pid, or -1.
pid_t start_bash(const std::vector<std::string>& bash_args, const std::vector<std::string>& env,
                 const fs::path& log) {
  std::vector<std::string> argv = {"/bin/bash"};
  argv.insert(argv.end(), bash_args.begin(), bash_args.end());
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  host_harness::Streams streams;
  streams.stdin_path = "/dev/null";
  streams.stdout_fd = fd;
  streams.stderr_fd = fd;
  const pid_t pid = host_harness::spawn(argv, env, streams);
  ::close(fd);
  return pid;
}

// Its exit status; -1 when it was killed by a signal, or did not end in time (it is then
// killed).
int finish(pid_t pid, std::chrono::milliseconds timeout) {
  const int status = host_harness::wait_for_exit(pid, timeout);
  if (status == -1 && waitpid(pid, nullptr, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return status;
}

TEST(GuideCommands, EveryMarkedCommandRunsAsWritten) {
  const std::vector<Block> blocks =
      fenced_blocks(host_harness::slurp(source_dir / "docs/guide.md"));
  ASSERT_FALSE(blocks.empty());
  if (const std::string missing = host_harness::missing_x_tools(); !missing.empty())
    GTEST_SKIP() << missing;
  host_harness::XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  // This process's environment without what would change how the programs start (another
  // display, ports, a capture), and with the private X server's display.
  const std::vector<std::string> env = {
      "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "PC_COM1", "PC_COM2", "PC_VIDEO", "PC_CAPTURE",
      "DISPLAY=" + x.display(),
      // X11, SDL and the D-Bus library they load keep allocations to the end of the process
      // that are not ours to free, also in a program that ends before its window opens.
      "ASAN_OPTIONS=detect_leaks=0"};

  test_support::WorkDir dir;
  fs::create_directory_symlink(binary_dir, dir.path() / "build");
  fs::create_directory_symlink(source_dir / "docs", dir.path() / "docs");
  const fs::path log = dir.path().parent_path() / (dir.path().filename().string() + ".log");

  int ran = 0;
  int windows = 0;
  std::string last_output;  // of the last sh block
  for (const Block& block : blocks) {
    SCOPED_TRACE("docs/guide.md:" + std::to_string(block.line) + ": " + block.text);
    if (block.info == "text") continue;
    if (block.info == "text output") {
      EXPECT_EQ(block.text, last_output) << "the output shown is not what the command writes";
      continue;
    }
    if (block.info == "sh" || block.info.starts_with("sh exit=")) {
      const int expected = block.info == "sh" ? 0 : std::stoi(block.info.substr(8));
      const pid_t pid = start_bash({"-e", "-o", "pipefail", "-c", block.text}, env, log);
      ASSERT_GT(pid, 0);
      EXPECT_EQ(finish(pid, 30s), expected) << host_harness::slurp(log);
      last_output = host_harness::slurp(log);
      ++ran;
    } else if (block.info == "sh window") {
      ASSERT_EQ(block.text.find('\n'), block.text.size() - 1) << "one command a window block";
      const pid_t pid = start_bash({"-c", "exec " + block.text}, env, log);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(2s);
      if (waitpid(pid, nullptr, WNOHANG) != 0) {
        ADD_FAILURE() << "ended before it was asked to:\n" << host_harness::slurp(log);
      } else {
        kill(pid, SIGTERM);
        EXPECT_EQ(finish(pid, 10s), 0) << host_harness::slurp(log);
      }
      ++windows;
    } else {
      ADD_FAILURE() << "a fenced block marked \"" << block.info
                    << "\": say sh, sh exit=N, sh window, text output or text";
    }
  }
  std::error_code ignored;
  fs::remove(log, ignored);
  EXPECT_GT(ran, 0);
  EXPECT_GT(windows, 0);
}

}  // namespace
