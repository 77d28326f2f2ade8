#pragma once
// A private X server (Xvfb) for the host tests and benchmarks. It picks a free display number
// itself (-displayfd) and is ended by its pid.

#include <sys/types.h>

#include <string>

namespace host_harness {

class XServer {
 public:
  // Starts Xvfb; display() is empty when it is not installed or did not come up.
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Why the host tests that need a window cannot run here, or empty when they can.
std::string missing_x_tools();

}  // namespace host_harness
