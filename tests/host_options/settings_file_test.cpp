// The settings file beneath the environment and the options: every setting through each layer,
// a hand-made file with comments, unknown keys and mistakes, --save-settings keeping what it
// does not change, and the real programs refusing a broken file before they touch a port.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/program/options.h"
#include "host/program/settings_file.h"
#include "tests/support/process.h"
#include "tests/support/watched_pty.h"
#include "tests/support/work_dir.h"

namespace {

using host::HostSettings;
using host::Program;

const char* const variables[] = {"PC_COM1", "PC_COM2", "PC_VIDEO", "PC_CAPTURE", "XDG_CONFIG_HOME"};

// The variables cleared, XDG_CONFIG_HOME a fresh directory; all put back afterwards.
class Place {
 public:
  Place() {
    for (const char* name : variables) {
      const char* value = getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("XDG_CONFIG_HOME", dir_.path().string().c_str(), 1);
    file_ = dir_.path().string() + "/touchbench/touchbench.conf";
  }
  ~Place() {
    for (size_t i = 0; i < std::size(variables); ++i) {
      if (saved_[i]) {
        setenv(variables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(variables[i]);
      }
    }
  }
  const std::string& file() const { return file_; }
  std::string config() const { return dir_.path().string(); }
  void write(const std::string& text) const {
    std::filesystem::create_directories(dir_.path().string() + "/touchbench");
    std::ofstream(file_) << text;
  }
  std::string read() const {
    std::ifstream in(file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  test_support::WorkDir dir_;
  std::string file_;
  std::vector<std::optional<std::string>> saved_;
};

// The settings a program starts with: environment, file, then the command line. error gets
// the file's error or the command line's; said what the file said on stderr.
struct Started {
  HostSettings settings;
  std::string error;
  std::string said;
  host::CommandLine line;
};

Started start(Program program, std::vector<std::string> args) {
  Started s;
  s.settings = HostSettings::from_environment();
  char* text = nullptr;
  size_t length = 0;
  std::FILE* err = open_memstream(&text, &length);
  s.error = host::apply_settings_file(program, s.settings, err);
  std::fclose(err);
  s.said.assign(text, length);
  free(text);
  if (!s.error.empty()) return s;
  args.insert(args.begin(), host::program_name(program));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  s.line =
      host::parse_command_line(program, static_cast<int>(args.size()), argv.data(), s.settings);
  if (s.line.action == host::CommandLine::Action::error) s.error = s.line.error;
  return s;
}

std::string com(const host::PortEntry& entry) {
  const char* kinds[] = {"none", "device", "builtin", "replay"};
  return std::string(kinds[static_cast<int>(entry.kind)]) + ":" + entry.name;
}

std::string panel(const HostSettings& s) {
  std::string last = "none";
  for (const auto& [name, value] : s.own_options)
    if (name == "panel-size") last = value;
  return last;
}

TEST(SettingsFile, OptionBeatsEnvironmentBeatsFileBeatsDefault) {
  struct Setting {
    const char* key;
    Program program;
    const char* variable;  // nullptr: the setting has none
    const char* file;      // its line's value
    const char* environment;
    std::vector<std::string> option;
    std::function<std::string(const HostSettings&)> value;
    std::string by_default, by_file, by_environment, by_option;
  };
  const auto video = [](const HostSettings& s) {
    return std::string(s.adapter == pc::Adapter::hercules ? "hercules" : "vga");
  };
  const Setting settings[] = {
      {"com1",
       Program::touchtest,
       "PC_COM1",
       "controller",
       "mouse",
       {"--com1", "mouse-systems"},
       [](const HostSettings& s) { return com(s.com[0]); },
       "device:/dev/ttyS0",
       "builtin:controller",
       "builtin:mouse",
       "builtin:mouse-systems"},
      {"com2",
       Program::mousedet,
       "PC_COM2",
       "/dev/ttyUSB0",
       "controller",
       {"--com2="},
       [](const HostSettings& s) { return com(s.com[1]); },
       "device:/dev/ttyS1",
       "device:/dev/ttyUSB0",
       "builtin:controller",
       "none:"},
      {"video",
       Program::touchtest,
       "PC_VIDEO",
       "hercules",
       "vga",
       {"--video", "hercules"},
       video,
       "vga",
       "hercules",
       "vga",
       "hercules"},
      {"scale",
       Program::touchcal,
       nullptr,
       "3",
       nullptr,
       {"--scale", "5"},
       [](const HostSettings& s) { return std::to_string(s.scale); },
       "0",
       "3",
       "3",
       "5"},
      {"fullscreen",
       Program::touchtest,
       nullptr,
       "yes",
       nullptr,
       {"--fullscreen"},
       [](const HostSettings& s) { return std::string(s.fullscreen ? "on" : "off"); },
       "off",
       "on",
       "on",
       "on"},
      {"panel-size",
       Program::touchcal,
       nullptr,
       "304x228",
       nullptr,
       {"--panel-size", "200x150"},
       panel,
       "none",
       "304x228",
       "304x228",
       "200x150"},
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.key);
    for (int layers = 0; layers < 4; ++layers) {
      SCOPED_TRACE(layers);
      Place place;
      if (layers >= 1) place.write(std::string(setting.key) + " = " + setting.file + "\n");
      if (layers >= 2 && setting.variable) setenv(setting.variable, setting.environment, 1);
      const Started s =
          start(setting.program, layers >= 3 ? setting.option : std::vector<std::string>{});
      ASSERT_EQ(s.error, "");
      EXPECT_EQ(s.said, "");
      const std::string* want[] = {&setting.by_default, &setting.by_file, &setting.by_environment,
                                   &setting.by_option};
      EXPECT_EQ(setting.value(s.settings), *want[layers]);
    }
  }
  // A file's "no" is no full screen; the option still turns it on.
  Place place;
  place.write("fullscreen = no\n");
  EXPECT_FALSE(start(Program::touchtest, {}).settings.fullscreen);
  EXPECT_TRUE(start(Program::touchtest, {"--fullscreen"}).settings.fullscreen);
}

TEST(SettingsFile, WhereItIs) {
  Place place;
  const std::optional<std::string> home =
      getenv("HOME") ? std::optional<std::string>(getenv("HOME")) : std::nullopt;
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(host::settings_file_path(), place.config() + "/touchbench/touchbench.conf");
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(host::settings_file_path(), "/home/someone/.config/touchbench/touchbench.conf");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(host::settings_file_path(), "/home/someone/.config/touchbench/touchbench.conf");
  if (home) {
    setenv("HOME", home->c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

TEST(SettingsFile, HandMadeFileWithCommentsUnknownKeysAndMistakes) {
  Place place;
  place.write(
      "# my bench\n"
      "\n"
      "  com1 = /dev/ttyUSB0   \n"
      "colour = green\n"
      "\t# indented comment\n"
      "com2 = \"\"\n"
      "colour = blue\n"
      "scale=2\r\n"
      "beep = yes");
  const Started s = start(Program::touchtest, {});
  ASSERT_EQ(s.error, "");
  EXPECT_EQ(com(s.settings.com[0]), "device:/dev/ttyUSB0");
  EXPECT_EQ(com(s.settings.com[1]), "none:");
  EXPECT_EQ(s.settings.scale, 2);
  // Each unknown key is said once.
  EXPECT_EQ(s.said, "touchtest: " + place.file() + ": unknown key \"colour\" ignored\n" +
                        "touchtest: " + place.file() + ": unknown key \"beep\" ignored\n");

  struct Row {
    const char* text;
    std::string error;  // after "FILE:"
  };
  const Row rows[] = {
      {"# fine\ncom1 = controller\n\ncom2 =\n", "4: com2 has no value"},
      {"com1\n", "1: not a `key = value` line"},
      {"= controller\n", "1: no key before ="},
      {"scale = 9\n", "1: scale: \"9\" is not a whole number from 1 to 8"},
      {"scale = 2x\n", "1: scale: \"2x\" is not a whole number from 1 to 8"},
      {"\nvideo = cga\n", "2: video: \"cga\" is neither vga nor hercules"},
      {"fullscreen = maybe\n", "1: fullscreen: \"maybe\" is neither yes nor no"},
      {"panel-size = 0x228\n",
       "1: panel-size: \"0x228\" is not a width and height in mm, e.g. 304x228"},
      {"panel-size = 304\n",
       "1: panel-size: \"304\" is not a width and height in mm, e.g. 304x228"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    place.write(row.text);
    // A bad value is an error also for a program that does not take the key, and also where
    // the environment gives the setting.
    setenv("PC_VIDEO", "vga", 1);
    for (Program program : {Program::touchtest, Program::mousedet, Program::touchcal})
      EXPECT_EQ(start(program, {}).error, place.file() + ":" + row.error);
    unsetenv("PC_VIDEO");
  }
  // What is not a regular file is not read.
  std::filesystem::remove(place.file());
  std::filesystem::create_directory(place.file());
  EXPECT_EQ(start(Program::mousedet, {}).error, place.file() + ": not a regular file");
}

TEST(SettingsFile, SaveKeepsWhatItDoesNotChange) {
  Place place;
  place.write(
      "# my bench\n"
      "com1 = controller\n"
      "colour = green\n"
      "\n"
      "video = hercules   # not a comment: a value\n");
  // The last of two values given is kept.
  ASSERT_EQ(
      host::save_settings(place.file(),
                          {{"com1", "/dev/ttyUSB0"}, {"scale", "3"}, {"com2", ""}, {"scale", "2"}}),
      "");
  EXPECT_EQ(place.read(),
            "# my bench\n"
            "com1 = /dev/ttyUSB0\n"
            "colour = green\n"
            "\n"
            "video = hercules   # not a comment: a value\n"
            "scale = 2\n"
            "com2 = \"\"\n");
  // What is saved reads back.
  const host::SettingsFile file = host::read_settings_file(place.file());
  EXPECT_EQ(file.error, "");
  ASSERT_EQ(file.settings.size(), 4u);
  EXPECT_EQ(file.settings[3].key, "com2");
  EXPECT_EQ(file.settings[3].value, "");
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(place.config() + "/touchbench"))
    ++entries;
  EXPECT_EQ(entries, 1);

  // The directories are made for a first file.
  Place fresh;
  ASSERT_EQ(host::save_settings(fresh.file(), {{"fullscreen", "yes"}}), "");
  EXPECT_EQ(fresh.read(), "fullscreen = yes\n");

  // Neither a symbolic link, a FIFO nor a directory is replaced.
  Place other;
  std::filesystem::create_directories(other.config() + "/touchbench");
  const std::string target = other.config() + "/elsewhere";
  std::ofstream(target) << "mine\n";
  std::filesystem::create_symlink(target, other.file());
  EXPECT_EQ(host::save_settings(other.file(), {{"scale", "2"}}),
            other.file() + ": not a regular file, left alone");
  EXPECT_TRUE(std::filesystem::is_symlink(other.file()));
  EXPECT_EQ(other.read(), "mine\n");
  std::filesystem::remove(other.file());
  ASSERT_EQ(mkfifo(other.file().c_str(), 0600), 0);
  EXPECT_EQ(host::save_settings(other.file(), {{"scale", "2"}}),
            other.file() + ": not a regular file, left alone");
  EXPECT_TRUE(std::filesystem::is_fifo(other.file()));
}

TEST(SettingsFile, ProgramsSaveAndRefuseABrokenFileBeforeAnyPort) {
  host_harness::WatchedPty pty;
  ASSERT_FALSE(pty.slave.empty());
  Place place;
  const std::string config = "XDG_CONFIG_HOME=" + place.config();
  // --save-settings writes what its line gives, and the program ends.
  host_harness::Outcome run = host_harness::run_to_end(
      {TOUCHTEST, "--com1", pty.slave, "--scale", "2", "--fullscreen", "--save-settings"},
      {config});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "settings saved in " + place.file() + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(place.read(), "com1 = " + pty.slave + "\nscale = 2\nfullscreen = yes\n");
  run = host_harness::run_to_end({MOUSEDET, "--save-settings"}, {config});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "mousedet: --save-settings: no setting given to save (--com1 DEV, ...)\n");
  EXPECT_FALSE(pty.touched());

  // A broken file: one line naming it, status 2, the port from the file untouched.
  place.write("com1 = " + pty.slave + "\nscale =\n");
  for (const char* program : {TOUCHTEST, MOUSEDET}) {
    run = host_harness::run_to_end({program}, {config, "DISPLAY="});
    EXPECT_EQ(run.status, 2);
    const std::string name = std::filesystem::path(program).filename().string();
    EXPECT_EQ(run.err, name + ": " + place.file() + ":2: scale has no value\n");
    EXPECT_FALSE(pty.touched());
    EXPECT_TRUE(pty.settings_as_before());
  }
}

}  // namespace
