#include "platform/host/window/window_screen.h"

#include <utility>

#include "platform/host/serial/builtin_port.h"
#include "platform/host/window/window_title.h"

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
  }
  window_.set_title(window_title(program, com, failures));
  if (!panels_.empty()) {
    window_.set_pointer_handler([this](const PointerEvent& event) {
      const auto now = TouchPanel::Clock::now();
      for (auto& panel : panels_) panel->pointer(event, video_.width(), video_.height(), now);
    });
  }
}

void WindowScreen::port_problem(int port, const std::string& line) {
  {
    std::lock_guard lock(problems_mutex_);
    problems_[port] = line;
  }
  problems_changed_ = true;
  window_.wake();
}

void WindowScreen::follow_ports() {
  if (!problems_changed_.exchange(false)) return;
  std::string shown[2];
  {
    std::lock_guard lock(problems_mutex_);
    for (int i = 0; i < 2; ++i) shown[i] = problems_[i].empty() ? failures_[i] : problems_[i];
  }
  window_.set_title(window_title(program_, com_, shown));
}

void WindowScreen::ports_closing() {
  window_.set_pointer_handler(nullptr);
  panels_.clear();
}

std::unique_ptr<Screen> make_window_screen(pc::VideoAdapter& video, const HostSettings& settings) {
  return std::make_unique<WindowScreen>(video, settings);
}

}  // namespace host
