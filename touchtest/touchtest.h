#pragma once
// touchtest's program-wide records, and the entry that runs the program on a PC.
//
// The program is plain procedures over these records. Each record is written by one module
// (named beside it); the others read it. connect_controller resets the others' values at
// every connection.

#include <cstdint>

#include "controller/linear_rule.h"
#include "controller/link.h"
#include "controller/touch_rule.h"
#include "platform/pc.h"
#include "touchtest/screen/display.h"

namespace touchtest {

using namespace controller;  // the link touchtest runs on

// --- touchtest/connection -----------------------------------------------------------------

struct Connection {
  int16_t x_range = 0;
  int16_t y_range = 0;
  int16_t version_major = 0;
  int16_t version_minor = 0;
  float x_scale = 0;
  float y_scale = 0;
};

// --- touchtest/screen/layout ----------------------------------------------------------------

struct ScreenLayout {
  VideoConfig video_config;
  int16_t video_mode = 0;
  int16_t screen_width = 0;
  int16_t screen_height = 0;
  float drawing_fraction = 0;
  int16_t legend_row = 0;
  int16_t legend_column = 0;
  TextPosition pos_h{0, 0};
  TextPosition pos_v{0, 0};
  TextPosition pos_cross{0, 0};
  TextPosition pos_line{0, 0};
  TextPosition pos_point{0, 0};
  TextPosition pos_linear{0, 0};
};

// --- touchtest/ts_def, touchtest/screen/tolerance_entry -----------------------------------------

struct Tolerances {
  int16_t h_tolerance = 0;
  int16_t v_tolerance = 0;
  char h_text[5] = {};  // up to 4 characters, NUL-terminated
  char v_text[5] = {};
};

enum class Axis { h, v };

// --- touchtest/screen/modes ------------------------------------------------------------------

enum TestMode : int16_t { mode_line = 0, mode_cross = 1, mode_linear = 2, mode_point = 3 };
struct ScreenPoint {
  int16_t x = 0;
  int16_t y = 0;
};

struct TestState {
  int16_t mode = mode_line;
  int16_t touch_countdown = touch_armed;  // controller/touch_rule.h
  int16_t last_x = 0;
  int16_t last_y = 0;
  ScreenPoint current_point;
  // The Linear test's state, which Point mode's dots share (controller/linear_rule.h).
  LinearState linear;
};

// --- touchtest/screen/free_drawing ---------------------------------------------------------

// Where the relative pen stands at every connection.
inline constexpr int16_t pen_origin = 250;

struct FreeDrawing {
  int16_t full_screen = 0;
  int16_t pen_x = pen_origin;
  int16_t pen_y = pen_origin;
};

// --- keys -------------------------------------------------------------------------------------

// 0: no key; 1 to 255: the character read; 256 + b: an extended key (00h then b).
using KeyCode = int16_t;
inline constexpr KeyCode key_none = 0;
inline constexpr KeyCode key_extended = 256;
inline constexpr KeyCode key_esc = 0x1B;
// The platform asked the program to end (window closed, SIGINT, SIGTERM): acts as Esc.
inline constexpr KeyCode key_quit_request = 0x1000;

// Where a command leaves the flow of control. Calls that "never return" in the original
// return one of these instead, so that reconnection and the way out unwind to
// connect_controller, which loops.
enum class Flow { go_on, reconnect, quit };

// How long a polling loop that found nothing to do lets the machine idle. Any key or received
// byte ends the wait at once, so this only bounds how often an idle program wakes up.
inline constexpr uint32_t idle_wait_ms = 100;

// --- the whole program ----------------------------------------------------------------------

// The clear command as touchtest carries it out: it wipes the drawing area, or during free
// drawing the whole screen. The link is touchtest's.
void carry_out_clear_command(Link& link);

// The link's records (the PC, the port, the decoder) come first: the link's steps take a
// Touchtest as the Link it is.
struct Touchtest : Link {
  explicit Touchtest(pc::Pc& machine) : Link(machine), display(machine.video) {
    on_clear = carry_out_clear_command;
  }

  Display display;
  Connection connection;
  ScreenLayout layout;
  Tolerances tolerances;
  TestState test;
  FreeDrawing free;
};

// Runs touchtest on the given PC from start-up to the end; returns the exit status.
int run_touchtest(pc::Pc& machine);

}  // namespace touchtest
