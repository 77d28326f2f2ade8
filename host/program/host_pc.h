#pragma once
// The real machine as a PC: the ports of the port table, the monotonic clock, the keyboard
// and console (the terminal in the start-up text mode, the window in a graphics mode), and the
// video adapter shown in that window, all as the settings say.
//
// A console program's PC has no window: its console is the terminal alone, and it links no
// window library. A window program's PC is handed its window by the window side
// (WindowPc, window_screen.h).

#include <functional>
#include <memory>
#include <string>

#include "host/program/screen.h"
#include "host/program/settings.h"
#include "platform/pc.h"

namespace host {

// Makes the window, once the video adapter it shows is chosen.
using ScreenMaker =
    std::function<std::unique_ptr<Screen>(pc::VideoAdapter& video, const HostSettings& settings)>;

class HostPc {
 public:
  // Opens the ports the settings name. Without make_screen there is no window.
  explicit HostPc(const HostSettings& settings = HostSettings::from_environment(),
                  const ScreenMaker& make_screen = {});
  ~HostPc();  // closes the window, puts the terminal back, closes the ports
  HostPc(const HostPc&) = delete;
  HostPc& operator=(const HostPc&) = delete;

  // False when the program cannot start (it shows a window and there is no display): the
  // reason was said on stderr, and no port was opened.
  bool started() const;

  pc::Pc& pc();

  // The file that holds this session's recording: the capture named, or the fallback when
  // that could not be opened; empty when neither could.
  const std::string& recorded_capture() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True once a signal that ends the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT) has arrived, for
// work done before the console exists (reading a replay source).
bool quit_signal_received();

}  // namespace host
