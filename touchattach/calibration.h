#pragma once
// The calibration file: touchcal's matrix, six numbers on one line.

#include <string>

#include "touchattach/touchattach.h"

namespace touchattach {

// Reads the file; false with the reason in error, and the calibration left as it was.
bool read_calibration(const std::string& path, Calibration& calibration, std::string& error);

}  // namespace touchattach
