// touchtest started as a desktop menu starts it: the installed entry's Exec line, an
// environment of DISPLAY and HOME alone, the home directory as the current one. It takes its
// ports from the settings file and works in its data directory, where a typed tolerance is
// kept in a ts.def it makes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/far_end.h"
#include "tests/support/file_text.h"
#include "tests/support/host_test.h"
#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/window.h"

namespace {

namespace fs = std::filesystem;
using namespace host_harness;

// The words of the desktop entry's Exec line, the program's own path in place of its name.
std::vector<std::string> exec_line() {
  std::ifstream entry(DESKTOP_ENTRY);
  std::vector<std::string> words;
  for (std::string line; std::getline(entry, line);) {
    if (!line.starts_with("Exec=")) continue;
    std::istringstream split(line.substr(5));
    for (std::string word; split >> word;) words.push_back(word);
  }
  if (!words.empty() && words.front() == "touchtest") words.front() = TOUCHTEST;
  return words;
}

// `env -i DISPLAY=... HOME=...` and the Exec line. A build with the address sanitizer keeps
// its options (X11 and SDL hold allocations to the end).
std::vector<std::string> desktop_start(const std::string& display, const fs::path& home) {
  std::vector<std::string> argv = {"-i", "DISPLAY=" + display, "HOME=" + home.string(),
                                   "ASAN_OPTIONS=detect_leaks=0"};
  for (const std::string& word : exec_line()) argv.push_back(word);
  return argv;
}

void write_settings(const fs::path& home, const std::string& text) {
  fs::create_directories(home / ".config/touchbench");
  std::ofstream(home / ".config/touchbench/touchbench.conf") << text;
}

using DesktopStart = HostTest;

TEST_F(DesktopStart, FindsItsPortInTheSettingsFileAndKeepsATypedToleranceInItsDataDirectory) {
  const std::vector<std::string> exec = exec_line();
  ASSERT_GE(exec.size(), 2u) << "Exec names the program and how it starts";
  EXPECT_EQ(exec[0], TOUCHTEST);
  for (const std::string& word : exec) EXPECT_EQ(word.find('%'), std::string::npos) << word;

  FarEnd controller;
  ASSERT_FALSE(controller.slave().empty());
  const fs::path home = scratch_ / "home";
  fs::create_directory(home);
  // COM2 is named empty: unset, it would be the machine's /dev/ttyS1.
  write_settings(home, "com1 = " + controller.slave() + "\ncom2 = \"\"\n");

  Options options;
  options.dir = home;
  options.ts_def.reset();
  options.args = desktop_start(display(), home);
  Program touchtest("/usr/bin/env", display(), {}, options);
  const fs::path data = home / ".local/share/touchbench";
  // Its screenshots go to the directory it works in.
  Window window(display(), touchtest.pid(), data);
  ASSERT_TRUE(window.find()) << touchtest.stderr_text();
  // No ts.def: the message's key is the end of standard input.
  ASSERT_EQ(window.wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK")
      << touchtest.stderr_text();
  EXPECT_EQ(controller.commands(), "IQRQVCSA");
  EXPECT_EQ(window.x({"getwindowname", window.id()}),
            "touchtest: COM1 " + controller.slave() + "\n");

  for (const char* key : {"h", "3", "4", "Return"}) window.key(key);
  EXPECT_TRUE(wait_until([&] {
    return fs::exists(data / "ts.def") && test_support::file_text(data / "ts.def") == "  34  12\n";
  }));
  window.key("Escape");
  EXPECT_EQ(touchtest.wait_exit(), 0) << touchtest.stderr_text();
  EXPECT_EQ(touchtest.stderr_text(), "");

  EXPECT_EQ(test_support::file_text(data / "ts.def"), "  34  12\n");
  EXPECT_FALSE(fs::exists(home / "ts.def"));
  // The places it made are the user's alone.
  for (const fs::path& made : {home / ".local", home / ".local/share", data}) {
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
}

// Something other than a directory in the data directory's place is left as it is: touchtest
// says what stands there and does not start. XDG_DATA_HOME moves the place; a relative one
// counts as unset.
TEST(DesktopStartPlaces, WhatStandsInTheDataDirectorysPlaceIsLeftAlone) {
  const fs::path scratch =
      fs::temp_directory_path() / ("desktop_start_" + std::to_string(getpid()));
  fs::create_directories(scratch / "home");
  struct Row {
    const char* name;
    std::vector<std::string> env;
    fs::path place;  // where the data directory is looked for
    void (*make)(const fs::path&);
    std::string said;  // after "touchtest: --data-directory PLACE: "
  } rows[] = {
      {"a file",
       {},
       scratch / "home/.local/share/touchbench",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         std::ofstream(p) << "notes\n";
       },
       "not a directory, left alone"},
      {"a link to nothing",
       {"XDG_DATA_HOME=" + (scratch / "data").string()},
       scratch / "data/touchbench",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         fs::create_symlink("nowhere", p);
       },
       "a symbolic link to nothing, left alone"},
      {"a file on the way",
       {"XDG_DATA_HOME=relative/data"},
       scratch / "home/.local/share/touchbench",
       [](const fs::path& p) {
         fs::remove_all(p.parent_path().parent_path());
         std::ofstream(p.parent_path().parent_path()) << "notes\n";
       },
       (scratch / "home/.local").string() + ": not a directory, left alone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(scratch / "home");
    fs::remove_all(scratch / "data");
    fs::create_directories(scratch / "home");
    row.make(row.place);
    const auto before = fs::symlink_status(row.place).type();
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "HOME=" + (scratch / "home").string()};
    argv.insert(argv.end(), row.env.begin(), row.env.end());
    argv.insert(argv.end(), {TOUCHTEST, "--com1=", "--com2=", "--data-directory"});
    const Outcome run = run_to_end(argv);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "touchtest: --data-directory " + row.place.string() + ": " + row.said + "\n");
    EXPECT_EQ(fs::symlink_status(row.place).type(), before);
  }
  fs::remove_all(scratch);
}

}  // namespace
