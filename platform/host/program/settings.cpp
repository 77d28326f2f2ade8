#include "platform/host/program/settings.h"

#include <cstdlib>
#include <string_view>

namespace host {

HostSettings HostSettings::from_environment() {
  HostSettings settings;
  for (int i = 0; i < 2; ++i) settings.com[i] = port_spec(i);
  const char* video = std::getenv("PC_VIDEO");
  if (video != nullptr && std::string_view(video) == "hercules")
    settings.adapter = pc::Adapter::hercules;
  if (const char* capture = std::getenv("PC_CAPTURE")) settings.capture = capture;
  return settings;
}

}  // namespace host
