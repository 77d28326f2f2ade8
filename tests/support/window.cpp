#include "tests/support/window.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace host_harness {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Window::Window(std::string display, pid_t pid, fs::path dir)
    : display_(std::move(display)), pid_(pid), dir_(std::move(dir)) {
  xdotool_ = find_program("xdotool");
  adapter_.set_mode(pc::mode_vga_graphics);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_, ec))
    shots_ += entry.path().filename().string().starts_with("screen-");
}

bool Window::find() {
  const bool found = wait_until([&] {
    id_ = x({"search", "--onlyvisible", "--pid", std::to_string(pid_)});
    return !id_.empty();
  });
  id_ = id_.substr(0, id_.find('\n'));
  if (found) focus();
  return found;
}

void Window::focus() {
  x({"windowfocus", "--sync", id_});
}

void Window::key(const std::string& name) {
  x({"key", name});
}

std::string Window::x(std::vector<std::string> args) const {
  args.insert(args.begin(), xdotool_);
  return run(args, {"DISPLAY=" + display_});
}

bool Window::screenshot(Png& png, std::chrono::milliseconds deadline) {
  key("F12");
  char name[32];
  std::snprintf(name, sizeof name, "screen-%04d.png", ++shots_);
  last_screenshot_ = dir_ / name;
  // The file appears before it is whole: read it until it reads.
  return wait_until([&] { return read_png(last_screenshot_, png); }, deadline);
}

std::string Window::wait_for_text(int row, int column, const std::string& text) {
  std::string seen;
  wait_until([&] {
    // A key pressed while the window did not have the keyboard is lost: then F12 again.
    Png png;
    if (!screenshot(png, 5s)) return false;
    shot_ = sim::ScreenShot::of_pixels(adapter_, png.pixels);
    seen = shot_.text(row, column, static_cast<int>(text.size()));
    if (seen == text) return true;
    // The next look a little later, so that a slow screen is not drowned in screenshots.
    std::this_thread::sleep_for(100ms);
    return false;
  });
  return seen;
}

}  // namespace host_harness
