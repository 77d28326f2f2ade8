#pragma once
// mousedet: finds a serial mouse on COM1 or COM2 and names its kind.

#include "platform/pc.h"

namespace mousedet {

// Runs the probe on the given PC; returns the exit status (0 a mouse was found, 1 none).
int run_mousedet(pc::Pc& machine);

}  // namespace mousedet
