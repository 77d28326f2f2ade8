#pragma once
// One PC as a program sees it: two COM ports, the interrupt flag, the clock, the console, the
// video adapter and the files, and the logbook beside it. The host and the simulation each
// build one and hand it to the program; nothing here is global, so two of them can run side
// by side.

#include <cstdint>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/logbook.h"
#include "platform/serial.h"
#include "platform/video.h"

namespace pc {

// 0 for COM1, 1 for COM2.
using PortIndex = int16_t;
inline constexpr PortIndex com1 = 0;
inline constexpr PortIndex com2 = 1;

struct Pc {
  SerialLine* com[2];
  InterruptLock& interrupts;
  Clock& clock;
  Console& console;
  VideoAdapter& video;
  Files& files = system_files();
  // What the platform keeps of the session beside the machine (logbook.h); nullptr: nothing.
  Logbook* logbook = nullptr;

  SerialLine& port(PortIndex index) { return *com[index == com2 ? 1 : 0]; }
};

}  // namespace pc
