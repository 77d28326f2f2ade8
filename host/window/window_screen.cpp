#include "host/window/window_screen.h"

#include <utility>

#include "host/serial/builtin_port.h"
#include "host/window/window_title.h"
#include "platform/stderr_line.h"

namespace host {

WindowScreen::WindowScreen(pc::VideoAdapter& video, const HostSettings& settings)
    : video_(video), window_(video, {.scale = settings.scale, .fullscreen = settings.fullscreen}) {}

void WindowScreen::ports_opened(const std::string& program, const PortEntry (&com)[2],
                                const std::string (&failures)[2], pc::SerialLine* (&lines)[2]) {
  // The window's mouse is the finger on a built-in touch controller's panel.
  for (pc::SerialLine* line : lines) {
    if (auto* builtin = dynamic_cast<BuiltinPort*>(line)) {
      if (auto panel = TouchPanel::on(*builtin)) panels_.push_back(std::move(panel));
    }
  }
  program_ = program;
  for (int i = 0; i < 2; ++i) {
    com_[i] = com[i];
    failures_[i] = failures[i];
    lines_[i] = lines[i];
    lost_[i] = false;
  }
  window_.set_title(window_title(program, com, failures));
  if (!panels_.empty()) {
    window_.set_pointer_handler([this](const PointerEvent& event) {
      const auto now = TouchPanel::Clock::now();
      for (auto& panel : panels_) panel->pointer(event, video_.width(), video_.height(), now);
    });
  }
}

void WindowScreen::follow_ports() {
  bool changed = false;
  for (int i = 0; i < 2; ++i) {
    const bool lost = lines_[i] != nullptr && lines_[i]->lost();
    changed = changed || lost != lost_[i];
    lost_[i] = lost;
  }
  if (!changed) return;
  // A lost device is named as the line said it on stderr; back, the port is named as at the
  // start.
  std::string shown[2];
  for (int i = 0; i < 2; ++i) {
    shown[i] = lost_[i] ? pc::port_line(i == 1 ? "COM2" : "COM1", com_[i].name, "device lost")
                        : failures_[i];
  }
  window_.set_title(window_title(program_, com_, shown));
}

void WindowScreen::ports_closing() {
  lines_[0] = lines_[1] = nullptr;
  window_.set_pointer_handler(nullptr);
  panels_.clear();
}

std::unique_ptr<Screen> make_window_screen(pc::VideoAdapter& video, const HostSettings& settings) {
  return std::make_unique<WindowScreen>(video, settings);
}

}  // namespace host
