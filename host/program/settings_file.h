#pragma once
// The settings file, touchbench.conf: what a desktop menu's start cannot give on a command line
// (the ports, the video adapter, the window) kept in $XDG_CONFIG_HOME/touchbench/ (or
// ~/.config/touchbench/). One `key = value` a line; blank lines and lines starting with # are
// left alone. The file sits beneath the environment and the options: options.h applies it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

// The keys the file may hold, each the name of the option it stands for.
inline constexpr const char* settings_keys[] = {"com1",  "com2",       "video",
                                                "scale", "fullscreen", "panel-size"};

struct FileSetting {
  std::string key;
  std::string value;  // `""` in the file: the empty value (a port attached to nothing)
  int line = 0;
};

struct SettingsFile {
  std::string path;
  std::vector<FileSetting> settings;  // the known keys, in the file's order
  std::vector<std::string> unknown;   // keys it does not know, each once
  std::string error;                  // "FILE:LINE: what is wrong", or FILE: why it cannot be read
};

// The file's path: $XDG_CONFIG_HOME/touchbench/touchbench.conf, or ~/.config/... when
// XDG_CONFIG_HOME is unset or not absolute; empty when neither gives a place.
std::string settings_file_path();

// touchtest's data directory, where a start from the desktop menu keeps ts.def:
// $XDG_DATA_HOME/touchbench, or ~/.local/share/touchbench when XDG_DATA_HOME is unset or not
// absolute; empty when neither gives a place.
std::string data_directory_path();

// The settings in text, the file at path.
SettingsFile parse_settings(std::string_view text, const std::string& path);

// The file at path read. A missing file holds no settings; one that is not a regular file, or
// cannot be read, is an error.
SettingsFile read_settings_file(const std::string& path);

// Writes values (key, value) into the file at path: a line of the key is changed in place, a
// key it lacks is added at the end, every other line is kept. Written to a temporary file beside
// it and renamed over it; the directories are made. Never replaces what is not a regular file.
// Returns what went wrong, empty when the file was written.
std::string save_settings(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace host
