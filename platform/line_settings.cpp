#include "platform/line_settings.h"

namespace pc {

LineSettings line_settings_from_bios(uint8_t param) {
  static constexpr uint32_t bauds[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  LineSettings s;
  s.baud = bauds[param >> 5];
  switch ((param >> 3) & 3) {
    case 1:
      s.parity = Parity::odd;
      break;
    case 3:
      s.parity = Parity::even;
      break;
    default:
      s.parity = Parity::none;
  }
  s.stop_bits = (param & 0x04) ? 2 : 1;
  s.data_bits = static_cast<uint8_t>(5 + (param & 3));
  return s;
}

std::string describe(const LineSettings& s) {
  if (s.baud == 0) return "unset";
  const char parity = s.parity == Parity::none ? 'N' : s.parity == Parity::odd ? 'O' : 'E';
  return std::to_string(s.baud) + " " + std::to_string(s.data_bits) + parity +
         std::to_string(s.stop_bits);
}

}  // namespace pc
