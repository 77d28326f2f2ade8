/*
 * Converts a program's line settings into the speed and character-format fields of a termios, and
 * back. Both directions search one speed table, so a rate that encodes decodes to the same number.
 * Only the struct is touched; getting it from a device and applying it are the caller's work.
 */
#include "host/serial/termios_settings.h"

#include <cstdint>
#include <utility>

namespace host {
namespace {

constexpr std::pair<uint32_t, speed_t> speeds[] = {
    {50, B50},       {75, B75},         {110, B110},      {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},      {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},    {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}};

}  // namespace

void encode_line_settings(const pc::LineSettings& s, termios& tio) {
  for (const auto& [baud, speed] : speeds) {
    if (baud == s.baud) {
      cfsetispeed(&tio, speed);
      cfsetospeed(&tio, speed);
    }
  }
  static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  // The size is a field of several bits, so the old value must go first: on Linux, CS7 ORed onto a
  // leftover CS6 would read as CS8.
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
  // 7 data bits pick index 2, CS7; a count outside 5 to 8 picks index 3, CS8.
  tio.c_cflag |= sizes[s.data_bits >= 5 && s.data_bits <= 8 ? s.data_bits - 5 : 3];
  if (s.parity != pc::Parity::none) tio.c_cflag |= PARENB;
  if (s.parity == pc::Parity::odd) tio.c_cflag |= PARODD;
  if (s.stop_bits == 2) tio.c_cflag |= CSTOPB;
}

pc::LineSettings decode_line_settings(const termios& tio) {
  pc::LineSettings s;
  const speed_t speed = cfgetospeed(&tio);
  for (const auto& [baud, code] : speeds) {
    if (code == speed) s.baud = baud;
  }
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      s.data_bits = 5;
      break;
    case CS6:
      s.data_bits = 6;
      break;
    case CS7:
      s.data_bits = 7;
      break;
    default:
      s.data_bits = 8;
  }
  s.parity = !(tio.c_cflag & PARENB)  ? pc::Parity::none
             : (tio.c_cflag & PARODD) ? pc::Parity::odd
                                      : pc::Parity::even;
  s.stop_bits = (tio.c_cflag & CSTOPB) ? 2 : 1;
  return s;
}

}  // namespace host
