#pragma once
// Numbers in the files a calibration is read from and written to: a dot as the decimal mark
// whatever LC_NUMERIC says (from_chars and to_chars use the C locale's form).

#include <optional>
#include <string>
#include <string_view>

namespace panel {

// A decimal number, the whole text, finite ("12", "-0.5", "1e-3"); nullopt otherwise.
std::optional<double> parse_decimal(std::string_view text);

// A number as every file here writes it: fixed point with up to ten decimals, trailing zeros
// dropped ("1", "-0.25", "0.0000123457"), never "-0"; NaN or infinity as "nan".
std::string format_number(double value, int decimals = 10);

// Fixed point with exactly that many decimals ("12.30"), "-" for NaN or infinity: for tables.
std::string format_fixed(double value, int decimals);

}  // namespace panel
