// The program's flow: the controller found and identified, the devices made, then every
// report the controller sends turned into events until the program is asked to end.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "controller/probe.h"
#include "controller/serial_port.h"
#include "controller/serial_touch_source.h"
#include "panel/matrix_file.h"
#include "platform/input/evemu_recording.h"
#include "touchattach/events.h"
#include "touchattach/touchattach.h"

namespace touchattach {

namespace {

// How long an idle loop waits at most between looks at the time and at a reload request.
constexpr uint32_t idle_wait_ms = 100;

// The controller's coordinates are 12 bits: a range it does not give is taken as the whole.
constexpr int32_t full_range = 4096;

void say(Attach& a, const std::string& line) {
  a.pc.console.report(line);
}

// The path a second device's recording goes to, beside the touch screen's.
std::string pointer_record_path(const std::string& path) {
  return path + ".pointer";
}

// Makes a device's outputs: the kernel's device, and the recording. False when what was
// wanted cannot be had: the recording asked for, or, without one, the kernel's device.
bool make_outputs(Attach& a, Outputs& outputs, const pc::InputDescription& description,
                  const std::string& record_path, const char* what) {
  outputs.made = true;
  bool kernel_ok = false;
  if (a.devices != nullptr) {
    std::string error;
    if (auto device = a.devices->create(description, error)) {
      const std::string node = device->node();
      say(a, std::string(what) + " created as " + (node.empty() ? "an input device" : node));
      outputs.sinks.push_back(std::move(device));
      kernel_ok = true;
    } else {
      say(a, std::string("cannot create the ") + what + ": " + error);
    }
  }
  if (record_path.empty()) return kernel_ok;
  std::string error;
  auto recording = pc::EvemuRecording::open(
      record_path, description, a.pc.clock.now_us(), [&a](const std::string& l) { say(a, l); },
      error);
  if (!recording) {
    say(a, record_path + ": cannot record the " + what + ": " + error);
    return false;
  }
  say(a, std::string("recording the ") + what + " to " + record_path);
  outputs.sinks.push_back(std::move(recording));
  return true;
}

void make_pointer(Attach& a) {
  const std::string path =
      a.options.record_path.empty() ? std::string() : pointer_record_path(a.options.record_path);
  make_outputs(a, a.pointer, pointer_description(a.options), path, "pointer device");
}

bool read_calibration(Attach& a, std::string& why) {
  const auto matrix = panel::read_matrix_file(a.options.calibration_path, why);
  if (!matrix) return false;
  a.calibration.given = true;
  a.calibration.matrix = *matrix;
  return true;
}

void reload_calibration(Attach& a) {
  if (a.options.calibration_path.empty()) {
    say(a, "asked to read the calibration again, but no --calibration file was given");
    return;
  }
  std::string why;
  if (read_calibration(a, why)) {
    const std::string line = "calibration reloaded from " + a.options.calibration_path;
    say(a, line);
    for (auto& sink : a.touch_screen.sinks) sink->note(line);
  } else
    say(a, a.options.calibration_path + ": " + why + "; the calibration in force stays");
}

int32_t usable_range(int16_t range) {
  return range >= 2 ? range : full_range;
}

// How often a lost controller is looked for.
constexpr int64_t look_again_us = 2'000'000;

// Finds the controller on COM1 and identifies it, and tells the touch source. False when it is
// not there or the program was asked to end meanwhile (ended then tells which). Once the
// devices exist (again), their axes stay as they were made.
bool connect(Attach& a, controller::Link& link, controller::SerialTouchSource& touches, bool& ended,
             bool again = false) {
  const controller::Probe probe = controller::probe_port(link, pc::com1);
  ended = a.pc.console.quit_requested();
  if (!probe.found) {
    if (!ended && !again) say(a, "no controller answers on COM1");
    return false;
  }
  const controller::Identity id = controller::handshake(link, probe);
  if (id.ended) {
    ended = true;
    controller::port_close(link);
    return false;
  }
  touches.identified(id);
  if (again) {
    char line[200];
    if (usable_range(id.x_range) == a.ranges.x_range &&
        usable_range(id.y_range) == a.ranges.y_range)
      std::snprintf(line, sizeof line, "controller back on COM1: version %d.%02d", id.version_major,
                    id.version_minor);
    else
      std::snprintf(line, sizeof line,
                    "controller back on COM1: version %d.%02d, but its range is now %d x %d; the "
                    "device keeps %d x %d until touchattach is started again",
                    id.version_major, id.version_minor, id.x_range, id.y_range, a.ranges.x_range,
                    a.ranges.y_range);
    say(a, line);
    return true;
  }
  a.ranges.x_range = usable_range(id.x_range);
  a.ranges.y_range = usable_range(id.y_range);
  char line[160];
  std::snprintf(line, sizeof line, "controller found on COM1: version %d.%02d, range %d x %d%s",
                id.version_major, id.version_minor, id.x_range, id.y_range,
                a.ranges.x_range != id.x_range || a.ranges.y_range != id.y_range
                    ? " (taken as 4096 where it is below 2)"
                    : "");
  say(a, line);
  return true;
}

}  // namespace

int run_touchattach(pc::Pc& machine, pc::InputDevices* devices, const Options& options,
                    Hooks hooks) {
  auto attach = std::make_unique<Attach>(machine, devices, options);
  Attach& a = *attach;
  a.hooks = std::move(hooks);
  if (!options.calibration_path.empty()) {
    std::string why;
    if (!read_calibration(a, why)) {
      say(a, options.calibration_path + ": " + why);
      return 2;
    }
  }

  // The link holds the 5000-byte ring: one allocation for the whole run.
  auto link = std::make_unique<controller::Link>(machine);
  controller::SerialTouchSource touches(*link);
  bool ended = false;
  if (!connect(a, *link, touches, ended)) return ended ? 0 : 2;

  if (!make_outputs(a, a.touch_screen, touch_screen_description(a), a.options.record_path,
                    "touch screen")) {
    controller::port_close(*link);
    return 2;
  }

  // While the port is lost the devices stay, with no touch down, and the controller is looked
  // for again now and then; it comes back with a new handshake.
  bool lost = false;
  int64_t look_at_us = 0;
  while (!machine.console.quit_requested()) {
    if (a.hooks.reload_requested && a.hooks.reload_requested()) reload_calibration(a);
    if (lost) {
      if (machine.clock.now_us() >= look_at_us) {
        controller::forget_received(*link);
        bool asked_to_end = false;
        lost = !connect(a, *link, touches, asked_to_end, true);
        look_at_us = machine.clock.now_us() + look_again_us;
      }
      if (lost) machine.console.idle(idle_wait_ms);
      continue;
    }
    controller::TouchEvent event;
    if (touches.next(event)) {
      if (event.kind == controller::TouchKind::lost) {
        lost = true;
        end_touch(a, touches, event.time_us);
        say(a,
            "controller lost on COM1: the input device stays, and the controller is looked for "
            "again every 2 s");
        controller::port_close(*link);
        look_at_us = machine.clock.now_us() + look_again_us;
        continue;
      }
      if (event.kind == controller::TouchKind::relative && !a.pointer.made) make_pointer(a);
      touch_event(a, event);
    }
    // A controller reply in the stream answers nothing asked, and the clear command means
    // nothing on a desktop: both pass without an event.
    if (touches.waiting()) continue;

    const int64_t now = machine.clock.now_us();
    release_if_silent(a, touches, now);
    const int64_t next = silence_deadline_us(a, touches);
    uint32_t wait_ms = idle_wait_ms;
    if (next >= 0)
      wait_ms =
          static_cast<uint32_t>(std::clamp<int64_t>((next - now) / 1000 + 1, 1, idle_wait_ms));
    machine.console.idle(wait_ms);
  }
  end_touch(a, touches, machine.clock.now_us());
  if (link->port.hooked) controller::port_close(*link);
  return 0;
}

}  // namespace touchattach
