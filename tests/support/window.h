#pragma once
// The window of a program on the host, on a test's X server: found by the program's pid, given
// the keyboard, sent keys and pointer actions with xdotool, and its screen read back from the
// screenshots that F12 saves in the program's current directory (the first free
// screen-NNNN.png there).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/video.h"
#include "sim/virtual_pc.h"
#include "tests/support/png_file.h"
#include "tests/support/wait.h"

namespace host_harness {

class Window {
 public:
  // The window of process pid on display, whose screenshots go to dir.
  Window(std::string display, pid_t pid, std::filesystem::path dir);
  Window(const Window&) = delete;  // the shot reads its glyphs from the window's adapter
  Window& operator=(const Window&) = delete;

  // Waits for the window to be shown and gives it the keyboard.
  bool find();
  const std::string& id() const { return id_; }
  void focus();
  // xdotool key names: "r", "Escape", "2".
  void key(const std::string& name);
  // Runs xdotool with these arguments on the display; what it printed.
  std::string x(std::vector<std::string> args) const;

  // Presses F12 and reads the screenshot it saves.
  bool screenshot(Png& png, std::chrono::milliseconds deadline = default_deadline);
  // The file the last screenshot was saved in.
  const std::filesystem::path& last_screenshot() const { return last_screenshot_; }
  // Takes screenshots until (row, column) shows the text in the VGA graphics mode, or the time
  // is up; returns the last reading of that many cells. shot() is the last screenshot.
  std::string wait_for_text(int row, int column, const std::string& text);
  const sim::ScreenShot& shot() const { return shot_; }

 private:
  std::string display_;
  pid_t pid_;
  std::filesystem::path dir_;
  std::string xdotool_;
  std::string id_;
  int shots_ = 0;
  std::filesystem::path last_screenshot_;
  pc::VideoAdapter adapter_{pc::Adapter::vga};
  sim::ScreenShot shot_ = sim::ScreenShot::of_pixels(adapter_, {});
};

}  // namespace host_harness
