#pragma once
// A whole touchtest run on a virtual PC, recorded as touchtest records itself: both lines, the
// program and its start, the keys it read and the tolerances it used (pc_events.h).

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/capture/format.h"
#include "platform/capture/pc_events.h"
#include "platform/capture/recorder.h"
#include "sim/virtual_pc.h"
#include "touchtest/touchtest.h"

namespace report_test {

// 2026-12-24T02:54:15Z
inline constexpr std::time_t started = 1798080855;

struct RecordOptions {
  int version = 2;  // 1: the lines only, as the first captures held them
  // What touchtest's command line said of the panel, recorded after the start (version 4).
  capture::PanelDetails panel = {};
};

// Runs touchtest on vpc, in the current directory, and returns its capture's text.
inline std::string run_recorded(sim::VirtualPc& vpc, const RecordOptions& options = {}) {
  const std::string path = "capture.txt";
  {
    capture::Recorder recorder([&vpc] { return vpc.now().count(); });
    EXPECT_TRUE(recorder.open(
        path, {},
        options.panel.empty() ? capture::plain_format_version : capture::panel_format_version));
    capture::record_start(recorder, "touchtest", "1.1", started, vpc.video().adapter());
    capture::record_panel(recorder, options.panel);
    capture::RecordedPc recorded(vpc.platform(), recorder);
    EXPECT_EQ(touchtest::run_touchtest(recorded.pc()), 0);
    EXPECT_FALSE(vpc.hit_time_limit());
    recorder.flush();
    EXPECT_EQ(recorder.lost(), 0u);
  }
  std::ifstream in(path);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  if (options.version >= 2) return text;
  // A version 1 capture: the same lines without the PC's own.
  std::string v1 = "touchbench-capture 1\n";
  size_t start = text.find('\n') + 1;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(" PC ") == std::string::npos) v1 += line + '\n';
    start = end + 1;
  }
  return v1;
}

}  // namespace report_test
