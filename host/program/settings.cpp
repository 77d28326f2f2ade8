/*
 * Collects the run's settings from the environment, moves the run into its working directory, and
 * checks the files it will use against each other. Both later steps work on the same HostSettings
 * and return an empty string for success, or a line saying what went wrong. enter_directory()
 * rewrites the file names as absolute ones, so clashing_files() called after it compares the
 * places meant at the start.
 */
#include "host/program/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace host {

HostSettings HostSettings::from_environment() {
  HostSettings settings;
  for (int i = 0; i < 2; ++i) settings.com[i] = port_entry(i);
  const char* video = std::getenv("PC_VIDEO");
  // Just the exact word hercules changes the adapter; unset or any other text leaves the default.
  if (video != nullptr && std::string_view(video) == "hercules")
    settings.adapter = pc::Adapter::hercules;
  if (const char* capture = std::getenv("PC_CAPTURE")) settings.capture = capture;
  return settings;
}

namespace {

// Makes the directories of path that are missing, each with mode (less the umask); what is
// there is used as it is. Empty when path is a directory afterwards, else why not.
std::string make_directories(const std::string& path, mode_t mode) {
  // Walks the path slash by slash, past a leading one: /a/b gives /a, then /a/b. A part ending in
  // a slash, from a doubled or trailing one, adds no name and gets no mkdir.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const bool last = at == std::string::npos;
    const std::string part = path.substr(0, at);
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), mode) != 0) {
      // What is there already may refuse a mkdir with another errno than EEXIST (EACCES).
      const int made = errno;
      struct stat st {};
      const bool there = ::stat(part.c_str(), &st) == 0;
      if (!last && !(there && S_ISDIR(st.st_mode))) {
        struct stat link {};
        if (there || ::lstat(part.c_str(), &link) == 0)
          return part + ": not a directory, left alone";
        return part + ": " + std::strerror(made);
      }
      // EEXIST with nothing behind the name is a link to nothing; it goes on to the checks after
      // the loop, which have their own words for it.
      if (last && !there && made != EEXIST) return std::strerror(made);
    }
    if (last) break;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    struct stat link {};
    if (errno == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return "a symbolic link to nothing, left alone";
    return std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return "not a directory, left alone";
  return {};
}

}  // namespace

std::string HostSettings::enter_directory() {
  if (directory.empty()) return {};
  std::error_code error;
  // Has to run before the chdir below, since a relative name is resolved against the current
  // directory. An empty name stays empty: it means no file.
  const auto absolute = [&](std::string& name) {
    if (!name.empty() && name.front() != '/')
      name = std::filesystem::absolute(name, error).string();
  };
  absolute(capture);
  absolute(report);
  absolute(replay);
  absolute(capture_fallback);
  for (PortEntry& port : com)
    if (port.kind == PortEntry::Kind::replay || port.kind == PortEntry::Kind::device)
      absolute(port.name);
  const std::string option = data_directory ? "--data-directory" : "--directory";
  if (error) return option + ": " + error.message();
  const std::string problem = make_directories(directory, data_directory ? 0700 : 0777);
  if (!problem.empty()) return option + " " + directory + ": " + problem;
  if (::chdir(directory.c_str()) != 0)
    return option + " " + directory + ": " + std::strerror(errno);
  return {};
}

std::string HostSettings::clashing_files(const std::vector<pc::RunFile>& program_files) const {
  std::vector<pc::RunFile> read = program_files;
  // A replayed session takes the place of the ports, so their files and devices are left out then.
  if (!replay.empty()) {
    read.push_back({"--replay", replay, false});
  } else {
    for (int i = 0; i < 2; ++i) {
      const std::string port = i == 0 ? "COM1" : "COM2";
      if (com[i].kind == PortEntry::Kind::replay) read.push_back({port + "'s replay", com[i].name});
      if (com[i].kind == PortEntry::Kind::device) read.push_back({port, com[i].name});
    }
  }
  std::vector<pc::RunFile> all = read;
  if (!report.empty()) all.push_back({"--report", report, true});
  if (std::string clash = pc::check_run_files(all); !clash.empty()) return clash;
  if (capture.empty()) return {};
  // The capture against all but what is replayed.
  std::vector<pc::RunFile> with_capture;
  // Roles are matched by their text: "--replay" and "COM1's replay" both contain the word. The
  // check above has already compared those files with the rest.
  for (const pc::RunFile& file : all)
    if (file.role.find("replay") == std::string::npos) with_capture.push_back(file);
  with_capture.push_back({"--capture", capture, true});
  return pc::check_run_files(with_capture);
}

}  // namespace host
