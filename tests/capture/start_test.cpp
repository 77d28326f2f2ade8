// A capture that cannot even be started (not its first line goes in: a full disk, a file-size
// limit) leaves nothing behind: no empty file where none was, nor an emptied earlier capture.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/capture/recorder.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(CaptureStart, NothingIsLeftOfACaptureThatCouldNotBeStarted) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier capture" : "where nothing was");
    test_support::WorkDir dir;
    if (earlier) std::ofstream("session.txt") << "touchbench-capture 2\n         0 PC key 1B\n";
    // In a child process under a file-size limit of nothing: every write fails with EFBIG,
    // as on a full disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit none{0, 0};
      if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(3);
      capture::Recorder recorder([] { return int64_t{0}; }, 1024, [](const std::string&) {});
      _exit(recorder.open("session.txt") ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the capture was refused";
    EXPECT_FALSE(fs::exists("session.txt"));
  }
}

}  // namespace
