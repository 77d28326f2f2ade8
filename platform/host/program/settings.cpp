#include "platform/host/program/settings.h"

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
  if (video != nullptr && std::string_view(video) == "hercules")
    settings.adapter = pc::Adapter::hercules;
  if (const char* capture = std::getenv("PC_CAPTURE")) settings.capture = capture;
  return settings;
}

std::string HostSettings::enter_directory() {
  if (directory.empty()) return {};
  std::error_code error;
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
  if (error) return "--directory: " + error.message();
  std::filesystem::create_directories(directory, error);
  if (error) return "--directory " + directory + ": " + error.message();
  if (::chdir(directory.c_str()) != 0)
    return "--directory " + directory + ": " + std::strerror(errno);
  return {};
}

std::string HostSettings::clashing_files(const std::vector<pc::RunFile>& program_files) const {
  std::vector<pc::RunFile> read = program_files;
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
  for (const pc::RunFile& file : all)
    if (file.role.find("replay") == std::string::npos) with_capture.push_back(file);
  with_capture.push_back({"--capture", capture, true});
  return pc::check_run_files(with_capture);
}

}  // namespace host
