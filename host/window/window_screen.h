#pragma once
// The window side of a window program's PC: an SDL2 window (window.h) as its Screen, with the
// ports named in its title and the window's mouse as the finger on a built-in touch
// controller's panel.
//
//   host::WindowPc machine(settings);   // a HostPc that shows the video adapter in a window
//   if (!machine.started()) return 2;
//   return run_program(machine.pc());

#include <memory>
#include <string>
#include <vector>

#include "host/program/host_pc.h"
#include "host/program/screen.h"
#include "host/program/settings.h"
#include "host/window/touch_panel.h"
#include "host/window/window.h"
#include "platform/video.h"

namespace host {

class WindowScreen final : public Screen {
 public:
  WindowScreen(pc::VideoAdapter& video, const HostSettings& settings);

  void pump() override {
    window_.pump();
    follow_ports();
  }
  void wait(uint32_t timeout_ms) override {
    window_.wait(timeout_ms);
    follow_ports();
  }
  bool wake() override { return window_.wake(); }
  ProgramWait* program_wait() override { return window_.program_wait(); }
  bool is_open() const override { return window_.is_open(); }
  bool close_requested() const override { return window_.close_requested(); }
  bool key_waiting() const override { return window_.key_waiting(); }
  uint8_t take_key() override { return window_.take_key(); }
  std::string start_video() override { return window_.start_video(); }
  void ports_opened(const std::string& program, const PortEntry (&com)[2],
                    const std::string (&failures)[2], pc::SerialLine* (&lines)[2]) override;
  void ports_closing() override;

 private:
  // Sets the title again when a port's device was lost or is back: the line's own lost(),
  // looked at in every pump (the program's pumps are at most 100 ms apart).
  void follow_ports();

  pc::VideoAdapter& video_;
  Window window_;
  std::string program_;
  PortEntry com_[2];
  std::string failures_[2];                        // why a port could not be opened
  pc::SerialLine* lines_[2] = {nullptr, nullptr};  // the ports as opened, until they close
  bool lost_[2] = {false, false};                  // as the title shows them
  std::vector<std::unique_ptr<TouchPanel>> panels_;
};

// The ScreenMaker of a window program.
std::unique_ptr<Screen> make_window_screen(pc::VideoAdapter& video, const HostSettings& settings);

// A window program's PC.
class WindowPc : public HostPc {
 public:
  explicit WindowPc(const HostSettings& settings = HostSettings::from_environment())
      : HostPc(settings, make_window_screen) {}
};

}  // namespace host
