#pragma once
// A whole touchtest run on a virtual PC, recorded as a capture: both lines through the
// capture's line recorder, and every key byte the program reads as a PC key event, with the
// program, its video and the tolerances it read at the top, as touchtest itself records them.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/capture.h"
#include "platform/sim/virtual_pc.h"
#include "touchtest/touchtest.h"

namespace report_test {

// The program's console, with every key byte it reads recorded.
class KeyRecorder : public pc::Console {
 public:
  KeyRecorder(pc::Console& inner, capture::Recorder& recorder)
      : inner_(inner), recorder_(recorder) {}
  bool key_waiting() override { return inner_.key_waiting(); }
  int read_key() override { return recorded(inner_.read_key()); }
  int read_key_echo() override { return recorded(inner_.read_key_echo()); }
  void write(std::string_view text) override { inner_.write(text); }
  bool quit_requested() override { return inner_.quit_requested(); }
  void idle(uint32_t timeout_ms) override { inner_.idle(timeout_ms); }
  void report(std::string_view line) override { inner_.report(line); }

 private:
  int recorded(int key) {
    if (key >= 0)
      recorder_.record(capture::port_pc, capture::Kind::key, static_cast<uint32_t>(key));
    return key;
  }
  pc::Console& inner_;
  capture::Recorder& recorder_;
};

struct RecordOptions {
  int version = 2;  // 1: the lines only, as the first captures held them
  const char* started = "2026-12-24T02:54:15Z";
};

// Runs touchtest on vpc and returns its capture's text; the tolerances at its top are those
// of ts.def in the current directory.
inline std::string run_recorded(sim::VirtualPc& vpc, const RecordOptions& options = {}) {
  const std::string path = "capture.txt";
  // As touchtest reads them at start-up: the run may store new ones.
  int h = 12;
  int v = 12;
  if (std::FILE* ts_def = std::fopen("ts.def", "r")) {
    if (std::fscanf(ts_def, "%4d", &h) != 1 || std::fscanf(ts_def, "%4d", &v) != 1)
      ADD_FAILURE() << "ts.def holds no tolerances";
    std::fclose(ts_def);
  }
  {
    capture::Recorder recorder([&vpc] { return vpc.now().count(); });
    EXPECT_TRUE(recorder.open(path));
    capture::CaptureLine com1(vpc.line(pc::com1), recorder, 0);
    capture::CaptureLine com2(vpc.line(pc::com2), recorder, 1);
    pc::Pc& base = vpc.platform();
    KeyRecorder keys(base.console, recorder);
    pc::Pc machine{{&com1, &com2},
                   base.interrupts,
                   base.clock,
                   options.version >= 2 ? static_cast<pc::Console&>(keys) : base.console,
                   base.video};
    EXPECT_EQ(touchtest::run_touchtest(machine), 0);
    EXPECT_FALSE(vpc.hit_time_limit());
    EXPECT_EQ(recorder.lost(), 0u);
  }
  std::ifstream in(path);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  const size_t body = text.find('\n') + 1;
  if (options.version < 2) return "touchbench-capture 1\n" + text.substr(body);
  char head[256];
  std::snprintf(head, sizeof head,
                "0 PC program touchtest 1.1\n0 PC started %s\n0 PC video vga\n"
                "0 PC tolerances %d %d\n",
                options.started, h, v);
  return text.substr(0, body) + head + text.substr(body);
}

}  // namespace report_test
