#pragma once
// touchattach's program-wide records, and the entry that runs it on a PC.
//
// The controller on COM1 becomes a Linux touch screen: every report the decoder completes is
// turned into input events, sent to a device that the platform makes (uinput on the host)
// and, with --record, written to a file in evemu's text format. Relative reports move a
// pointer device of its own, made when the first one comes.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panel/fit.h"
#include "panel/outputs.h"
#include "platform/input/input_device.h"
#include "platform/pc.h"

namespace touchattach {

inline constexpr const char* default_name = panel::default_device_name;
inline constexpr uint32_t default_release_after_ms = 200;

// What the command line chose.
struct Options {
  std::string name = default_name;
  double panel_width_mm = 0;  // 0: the panel's size is not known
  double panel_height_mm = 0;
  std::string calibration_path;  // empty: none
  uint32_t release_after_ms = default_release_after_ms;
  std::string record_path;  // empty: no recording
};

// The map from raw controller units to the units sent: touchcal's matrix (libinput's six
// numbers) over positions normalised by the controller's ranges.
struct Calibration {
  bool given = false;
  panel::Matrix matrix;
};

// The controller's coordinate range, from its handshake.
struct Ranges {
  int32_t x_range = 1024;
  int32_t y_range = 1024;
};

// One axis of the touch screen as its device gives it: from 0 to maximum, with its resolution
// in units per millimetre (0: the panel's size is not known). The controller's range is spread
// over it end to end.
struct Axis {
  int32_t maximum = 1023;
  int32_t resolution = 0;
};

// The touch screen's axes, as the device was made with them.
struct Axes {
  Axis x;
  Axis y;
};

// What the touch screen device was last sent, so that a value that did not change is not sent
// again (the kernel would drop it).
struct TouchState {
  bool down = false;  // BTN_TOUCH 1 sent and not yet released
  int32_t next_tracking_id = 0;
  int32_t tracking_id = -1;  // as sent
  int32_t x = 0;             // ABS_X and ABS_MT_POSITION_X as sent
  int32_t y = 0;
};

// Where a device's frames go: the kernel's device and the recording, either or both.
struct Outputs {
  std::vector<std::unique_ptr<pc::InputDevice>> sinks;
  bool made = false;
};

// What the host does beside the PC: reloading on SIGHUP.
struct Hooks {
  // True once for each request to read the calibration file again.
  std::function<bool()> reload_requested;
};

struct Attach {
  Attach(pc::Pc& machine, pc::InputDevices* input_devices, Options chosen)
      : pc(machine), devices(input_devices), options(std::move(chosen)) {}

  pc::Pc& pc;
  pc::InputDevices* devices;  // nullptr: the machine makes no devices (recording only)
  Options options;
  Hooks hooks;
  Calibration calibration;
  Ranges ranges;
  Axes axes;
  TouchState touch;
  Outputs touch_screen;
  Outputs pointer;
};

// Runs touchattach on the given PC until it is asked to end; returns the exit status: 0 when
// asked to end, 2 on trouble (no controller, no device, a calibration file that is not one).
int run_touchattach(pc::Pc& machine, pc::InputDevices* devices, const Options& options,
                    Hooks hooks = {});

}  // namespace touchattach
