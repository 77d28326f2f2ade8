#pragma once
// touchattach run in the virtual PC, with the controller model on COM1 and --record into a
// directory of its own; what it recorded read back frame by frame.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devices/touch_controller.h"
#include "sim/virtual_input.h"
#include "sim/virtual_pc.h"
#include "tests/support/file_text.h"
#include "tests/support/work_dir.h"
#include "touchattach/touchattach.h"

namespace attach_test {

using namespace std::chrono_literals;
using devices::TouchController;

// One frame of an evemu recording: its time, and its events as "ABS_X 100, BTN_TOUCH 1".
struct Frame {
  int64_t time_us = 0;
  std::string events;
};

// The names a reader of the recording knows the codes by (linux/input-event-codes.h).
inline std::string code_name(unsigned type, unsigned code) {
  static const std::map<std::pair<unsigned, unsigned>, const char*> names = {
      {{1, 0x14a}, "BTN_TOUCH"},
      {{1, 0x110}, "BTN_LEFT"},
      {{2, 0}, "REL_X"},
      {{2, 1}, "REL_Y"},
      {{3, 0}, "X"},
      {{3, 1}, "Y"},
      {{3, 0x2f}, "MT_SLOT"},
      {{3, 0x35}, "MT_X"},
      {{3, 0x36}, "MT_Y"},
      {{3, 0x39}, "MT_TRACKING_ID"},
  };
  const auto found = names.find({type, code});
  if (found != names.end()) return found->second;
  char text[32];
  std::snprintf(text, sizeof text, "%04x/%04x", type, code);
  return text;
}

// The E: lines of an evemu recording grouped into frames at each SYN_REPORT. An event line
// that does not parse, or events after the last SYN_REPORT, fail the test.
inline std::vector<Frame> frames_of(const std::string& text) {
  std::vector<Frame> frames;
  std::istringstream in(text);
  std::string line;
  Frame current;
  bool open = false;
  while (std::getline(in, line)) {
    if (line.rfind("E: ", 0) != 0) continue;
    long long sec = 0, usec = 0;
    unsigned type = 0, code = 0;
    int value = 0;
    if (std::sscanf(line.c_str(), "E: %lld.%lld %x %x %d", &sec, &usec, &type, &code, &value) !=
        5) {
      ADD_FAILURE() << "not an event line: " << line;
      continue;
    }
    const int64_t time_us = sec * 1000000 + usec;
    if (type == 0 && code == 0) {
      current.time_us = time_us;
      frames.push_back(current);
      current = {};
      open = false;
      continue;
    }
    if (open && current.time_us != time_us) ADD_FAILURE() << "a frame's events at two times";
    current.time_us = time_us;
    if (!current.events.empty()) current.events += ", ";
    current.events += code_name(type, code) + " " + std::to_string(value);
    open = true;
  }
  if (open) ADD_FAILURE() << "events after the last SYN_REPORT: " << current.events;
  return frames;
}

inline std::vector<std::string> events_of(const std::vector<Frame>& frames) {
  std::vector<std::string> out;
  for (const Frame& f : frames) out.push_back(f.events);
  return out;
}

// A FIFO left where the recording was refused is not waited on.
inline std::string regular_file_text(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular)
    return {};
  return test_support::file_text(path);
}

struct AttachRun {
  AttachRun() { options.record_path = (dir.path() / "touch.evemu").string(); }

  // Runs the program until quit_time; the recordings are then read.
  int run(sim::Time quit_time = 2s) {
    vpc.keyboard.quit_at(quit_time);
    status = touchattach::run_touchattach(vpc.platform(), with_devices ? &inputs : nullptr, options,
                                          hooks);
    touch_text = regular_file_text(options.record_path);
    pointer_text = regular_file_text(options.record_path + ".pointer");
    return status;
  }
  std::vector<Frame> touch_frames() const { return frames_of(touch_text); }
  std::vector<Frame> pointer_frames() const { return frames_of(pointer_text); }

  test_support::WorkDir dir;
  sim::VirtualPc vpc;
  TouchController& ctl = vpc.attach<TouchController>(pc::com1);
  sim::VirtualInputs inputs;
  bool with_devices = true;
  touchattach::Options options;
  touchattach::Hooks hooks;
  int status = -1;
  std::string touch_text;
  std::string pointer_text;
};

}  // namespace attach_test
