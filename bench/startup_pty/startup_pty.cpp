// Start-up of touchtest on a pseudo-terminal, against the connection's own waits.
//
// touchtest runs on a private X server with --capture, COM1 a pseudo-terminal whose far end
// (in this process) is the controller model, and, in turns with it, COM1 the built-in
// controller. Once the status line shows "Controller OK" it is ended, and the capture says
// when each step came: the first line settings (the probe begins) and DTR and RTS on at the
// end of the handshake's second pulse (the status line follows at once), in microseconds from
// the capture's start, which comes once the program has started SDL's video, before its window
// opens.
//
// The floor is what the connection itself waits with a controller that answers at once: 100
// ms after "I", 100 ms after "Q", 100 ms after the 1200-baud open, the 200 ms pulse, 100 ms
// after the release and 100 ms after the 9600-baud open, the second pulse's 200 ms, and for
// each of "R", "V" and "C" the five 20 ms waits of the polls that take a reply's five bytes
// (its first byte is not yet there at the first poll): 1.200 s.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/far_end.h"
#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/x_server.h"

namespace {

constexpr double protocol_waits_s = 1.200;
constexpr int runs = 5;

struct Times {
  double first_settings_s = -1;  // the probe's first port_open
  double lines_on_s = -1;        // the last DTR and RTS on: the handshake is over
};

// From the capture's COM1 lines: "TIME COM1 settings ..." and "TIME COM1 mcr 0B".
Times times_of(const std::string& capture) {
  std::ifstream in(capture);
  Times t;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long long us = 0;
    std::string port, event, value;
    if (!(fields >> us >> port >> event)) continue;
    fields >> value;
    if (port != "COM1") continue;
    if (event == "settings" && t.first_settings_s < 0) t.first_settings_s = us / 1e6;
    if (event == "mcr" && value == "0B") t.lines_on_s = us / 1e6;
  }
  return t;
}

bool run_once(const std::string& display, const std::string& com1, Times& times) {
  host_harness::Options options;
  options.args = {"--capture", "session.txt"};
  host_harness::Program touchtest(TOUCHTEST, display, {"PC_COM1=" + com1, "PC_COM2="}, options);
  if (!touchtest.find_window() ||
      touchtest.wait_for_text(2, 2, "COM 1  Controller OK") != "COM 1  Controller OK")
    return false;
  touchtest.key("Escape");
  if (touchtest.wait_exit() != 0) return false;
  times = times_of((touchtest.dir() / "session.txt").string());
  return times.first_settings_s >= 0 && times.lines_on_s > times.first_settings_s;
}

void print(const char* what, const std::vector<Times>& all) {
  std::string start, connect;
  for (const Times& t : all) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, " %.3f", t.lines_on_s);
    start += buffer;
    std::snprintf(buffer, sizeof buffer, " %.3f (%.3fx)", t.lines_on_s - t.first_settings_s,
                  (t.lines_on_s - t.first_settings_s) / protocol_waits_s);
    connect += buffer;
  }
  std::printf(
      "startup_pty: %s: from the capture's start to Controller OK, s:%s; probe and handshake, "
      "s:%s\n",
      what, start.c_str(), connect.c_str());
}

}  // namespace

int main() {
  if (host_harness::find_program("xdotool").empty()) {
    std::printf("startup_pty: skipped, xdotool is not installed\n");
    return 0;
  }
  host_harness::XServer server;
  if (server.display().empty()) {
    std::printf("startup_pty: skipped, Xvfb is not installed or did not start\n");
    return 0;
  }
  std::vector<Times> pty, builtin;
  for (int i = 0; i < runs; ++i) {
    Times t;
    host_harness::FarEnd far;
    if (far.slave().empty() || !run_once(server.display(), far.slave(), t)) {
      std::printf("startup_pty: touchtest did not connect on a pseudo-terminal\n");
      return 1;
    }
    pty.push_back(t);
    if (!run_once(server.display(), "controller", t)) {
      std::printf("startup_pty: touchtest did not connect to the built-in controller\n");
      return 1;
    }
    builtin.push_back(t);
  }
  std::printf("startup_pty: the connection's own waits: %.3f s\n", protocol_waits_s);
  print("pseudo-terminal", pty);
  print("built-in controller", builtin);
  return 0;
}
