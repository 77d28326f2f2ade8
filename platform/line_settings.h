#pragma once
// Serial line settings, as the BIOS parameter byte of INT 14h function 00h encodes them.

#include <cstdint>
#include <string>

namespace pc {

enum class Parity : uint8_t { none, odd, even };

struct LineSettings {
  uint32_t baud = 0;  // 0: never set
  uint8_t data_bits = 8;
  Parity parity = Parity::none;
  uint8_t stop_bits = 1;

  bool operator==(const LineSettings&) const = default;

  // Bits on the wire for one character: start, data, parity, stop.
  uint32_t bits_per_char() const {
    return 1u + data_bits + (parity == Parity::none ? 0u : 1u) + stop_bits;
  }
  // Microseconds one character takes at this speed (0 when the speed was never set).
  int64_t char_time_us() const {
    return baud == 0 ? 0 : (int64_t{bits_per_char()} * 1'000'000 + baud - 1) / baud;
  }
};

// INT 14h function 00h, AL: bits 7-5 baud rate (000 110, 001 150, 010 300, 011 600, 100 1200,
// 101 2400, 110 4800, 111 9600), bits 4-3 parity (x0 none, 01 odd, 11 even), bit 2 stop bits
// (0 one, 1 two), bits 1-0 word length (10 seven, 11 eight; 00 five, 01 six).
LineSettings line_settings_from_bios(uint8_t param);

inline constexpr uint8_t bios_9600_8n1 = 0xE3;
inline constexpr uint8_t bios_1200_7n1 = 0x82;

// What the mouse probe programs through the divisor latch: divisor 96, LCR 03h.
inline constexpr LineSettings mouse_probe_line{1200, 8, Parity::none, 1};

// "9600 8N1"
std::string describe(const LineSettings& settings);

}  // namespace pc
