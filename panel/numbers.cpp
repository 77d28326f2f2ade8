#include "panel/numbers.h"

#include <charconv>
#include <cmath>

namespace panel {

std::optional<double> parse_decimal(std::string_view text) {
  if (text.empty() || text.front() == '+' || text.front() == ' ') return std::nullopt;
  double value = 0;
  // from_chars reads the C locale's form whatever LC_NUMERIC says. It reads "inf" and "nan"
  // too, which isfinite turns away.
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string format_number(double value, int decimals) {
  if (!std::isfinite(value)) return "nan";
  char text[400];
  // to_chars writes the C locale's form whatever LC_NUMERIC says.
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) return "nan";
  std::string out(text, end);
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  // Erasing the sign rather than assigning "0": GCC 12 under the sanitizers warns about the
  // assignment (-Wrestrict) where there is no overlap.
  if (out == "-0") out.erase(0, 1);
  return out;
}

std::string format_fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "-";
  char text[400];
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) return "-";
  std::string out(text, end);
  // "-0.00" says no more than "0.00".
  if (out.find_first_not_of("-0.") == std::string::npos && out.front() == '-') out.erase(0, 1);
  return out;
}

}  // namespace panel
