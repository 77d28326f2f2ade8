// The program's flow: the controller found, the devices made, then every byte the controller
// sends decoded and turned into events until the program is asked to end.
#include <algorithm>
#include <memory>

#include "platform/input/evemu_recording.h"
#include "touchattach/calibration.h"
#include "touchattach/events.h"
#include "touchattach/touchattach.h"
#include "touchtest/link/report_decoder.h"
#include "touchtest/link/serial_port.h"
#include "touchtest/touchtest.h"

namespace touchattach {

namespace {

// How long an idle loop waits at most between looks at the time.
constexpr uint32_t idle_wait_ms = 100;

// The relative report being collected: its further bytes and how long the next may take.
struct RelativeReport {
  int pending = 0;  // bytes still to come: 2, 1 or 0
  int64_t deadline_us = 0;
};

void say(Attach& a, const std::string& line) {
  a.pc.console.report(line);
}

// The path a second device's recording goes to, beside the touch screen's.
std::string pointer_record_path(const std::string& path) {
  return path + ".pointer";
}

// Makes a device's outputs: the kernel's device, and the recording. False when neither
// could be made where one was wanted: no kernel device without a recording is trouble.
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
  if (!record_path.empty()) {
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
  return kernel_ok;
}

void make_pointer(Attach& a) {
  const std::string path =
      a.options.record_path.empty() ? std::string() : pointer_record_path(a.options.record_path);
  make_outputs(a, a.pointer, pointer_description(a.options), path, "pointer device");
}

void reload_calibration(Attach& a) {
  if (a.options.calibration_path.empty()) {
    say(a, "asked to read the calibration again, but none was given");
    return;
  }
  std::string error;
  if (read_calibration(a.options.calibration_path, a.calibration, error))
    say(a, "calibration reloaded from " + a.options.calibration_path);
  else
    say(a, a.options.calibration_path + ": " + error + "; the calibration in force stays");
}

// One byte from the ring through the decoder, and what it completed to events.
void take_byte(Attach& a, touchtest::Decoder& decoder, RelativeReport& relative, uint8_t b,
               int64_t now_us) {
  if (relative.pending > 0) {
    touchtest::add_relative_byte(decoder, 3 - relative.pending, b);
    if (--relative.pending > 0) {
      relative.deadline_us = now_us + touchtest::relative_byte_wait_us;
      return;
    }
    if (!a.pointer.made) make_pointer(a);
    relative_move(a, decoder.rel_dx, decoder.rel_dy, now_us);
    return;
  }
  const touchtest::DecodedByte d = touchtest::decode_byte(decoder, b);
  switch (d.meaning) {
    case touchtest::ByteMeaning::report:
      // A controller reply in the stream answers nothing asked: passed over.
      if (touchtest::is_touch_report(d.kind)) touch_report(a, d.kind, d.x, d.y, now_us);
      break;
    case touchtest::ByteMeaning::relative:
      relative.pending = 2;
      relative.deadline_us = now_us + touchtest::relative_byte_wait_us;
      break;
    case touchtest::ByteMeaning::clear:  // means nothing on a desktop: dropped
    case touchtest::ByteMeaning::report_part:
    case touchtest::ByteMeaning::stray:
      break;
  }
}

}  // namespace

int run_touchattach(pc::Pc& machine, pc::InputDevices* devices, const Options& options,
                    Hooks hooks) {
  auto attach = std::make_unique<Attach>(machine, devices, options);
  Attach& a = *attach;
  a.hooks = std::move(hooks);
  if (!options.calibration_path.empty()) {
    std::string error;
    if (!read_calibration(options.calibration_path, a.calibration, error)) {
      say(a, options.calibration_path + ": " + error);
      return 2;
    }
  }

  // The controller's line, at 9600 8N1.
  auto link = std::make_unique<touchtest::Touchtest>(machine);
  touchtest::port_open(*link, pc::com1, pc::bios_9600_8n1);

  if (!make_outputs(a, a.touch_screen, touch_screen_description(a.options, a.ranges),
                    a.options.record_path, "touch screen")) {
    touchtest::port_close(*link);
    return 2;
  }

  RelativeReport relative;
  while (!machine.console.quit_requested()) {
    if (a.hooks.reload_requested && a.hooks.reload_requested()) reload_calibration(a);
    const int16_t b = touchtest::ring_get(*link);
    const int64_t now = machine.clock.now_us();
    if (b >= 0) {
      take_byte(a, link->decoder, relative, static_cast<uint8_t>(b), now);
      continue;
    }
    release_if_silent(a, now);
    // A relative report whose further bytes do not come is dropped.
    if (relative.pending > 0 && now > relative.deadline_us) relative.pending = 0;

    int64_t next = silence_deadline_us(a);
    if (relative.pending > 0 && (next < 0 || relative.deadline_us < next))
      next = relative.deadline_us;
    uint32_t wait_ms = idle_wait_ms;
    if (next >= 0)
      wait_ms =
          static_cast<uint32_t>(std::clamp<int64_t>((next - now) / 1000 + 1, 1, idle_wait_ms));
    machine.console.idle(wait_ms);
  }
  end_touch(a, machine.clock.now_us());
  touchtest::port_close(*link);
  return 0;
}

}  // namespace touchattach
