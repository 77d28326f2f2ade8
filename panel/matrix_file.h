#pragma once
// The matrix file: libinput's six calibration numbers "a b c d e f" on one line, separated
// by single spaces and ended by a newline, with a dot as the decimal mark whatever the locale
// (touchcal writes it with --matrix, touchattach reads it).
//
//   1.0250000000 -0.0120000000 -0.0100000000 0.0080000000 0.9870000000 0.0040000000
//
// Reading takes any blanks (spaces, tabs) between the numbers and around them, a CR before
// the newline, and no more than the one line; every number must be finite.

#include <optional>
#include <string>
#include <string_view>

#include "panel/fit.h"
#include "panel/numbers.h"

namespace panel {

// "a b c d e f": the six numbers separated by single spaces.
std::string matrix_numbers(const Matrix& matrix);

// The whole file: the numbers and a newline.
std::string matrix_file_text(const Matrix& matrix);

// The matrix in a file's text; nullopt with the reason in `why` (e.g. "5 numbers, not 6").
std::optional<Matrix> parse_matrix_text(std::string_view text, std::string& why);

// Reads a matrix file: only a regular file of at most 4 KiB, so that a FIFO or a device named
// by mistake is refused without being opened. nullopt with the reason in `why`.
std::optional<Matrix> read_matrix_file(const std::string& path, std::string& why);

}  // namespace panel
