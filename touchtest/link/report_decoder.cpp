#include "touchtest/link/report_decoder.h"

#include "touchtest/link/serial_port.h"
#include "touchtest/screen/free_drawing.h"
#include "touchtest/screen/layout.h"
#include "touchtest/screen/test_modes.h"

namespace touchtest {

namespace {

// The next byte of a relative report. The wait starts afresh with each byte and is counted
// on the clock, so it does not depend on the speed of the machine: -1 when it runs out.
int16_t next_relative_byte(Touchtest& t) {
  int16_t c = ring_get(t);
  if (c >= 0) return c;  // as a rule the byte is there already: no need to ask the clock
  const int64_t deadline = t.pc.clock.now_us() + relative_byte_wait_us;
  while ((c = ring_get(t)) < 0) {
    if (t.pc.clock.now_us() >= deadline) return -1;
  }
  return c;
}

int8_t as_signed(unsigned value) {
  return static_cast<int8_t>(static_cast<uint8_t>(value));
}

void carry_out_clear_command(Touchtest& t) {
  if (t.free.full_screen == 0) {
    erase_indicator(t);
    clear_drawing_area(t);
  } else {
    wipe_full_screen(t);  // as free drawing starts
  }
}

}  // namespace

ReportKind read_report(Touchtest& t, int16_t& x, int16_t& y) {
  const int16_t c = ring_get(t);
  if (c < 0) return report_none;
  const auto b = static_cast<uint8_t>(c);
  Decoder& d = t.decoder;

  // Absolute report: C0h to CFh starts one; while one is in progress every byte is its data.
  if (d.report_count > 0 || (b & 0xF0) == 0xC0) {
    d.report_bytes[d.report_count++] = b;
    if (d.report_count < 5) return report_none;
    d.report_count = 0;
    // Byte 2: X bits 11-7, byte 3: X bits 6-0; bytes 4 and 5 likewise for Y.
    x = static_cast<int16_t>((d.report_bytes[1] & 0x1F) * 128 + (d.report_bytes[2] & 0x7F));
    y = static_cast<int16_t>((d.report_bytes[3] & 0x1F) * 128 + (d.report_bytes[4] & 0x7F));
    return d.report_bytes[0] == 0xCF ? report_reply : ReportKind{d.report_bytes[0]};
  }

  // Relative report, a Microsoft mouse packet: bits 6 and 5 set. Bits 1-0 and 3-2 are the top
  // two bits of the X and Y movement; the two bytes behind it are added, wrapping at 8 bits.
  if ((b & 0x60) == 0x60) {
    d.rel_dx = as_signed((b & 0x03u) << 6);
    d.rel_dy = as_signed((b & 0x0Cu) << 4);
    const int16_t b2 = next_relative_byte(t);
    if (b2 < 0) return report_none;
    d.rel_dx = as_signed(static_cast<uint8_t>(d.rel_dx) + static_cast<unsigned>(b2));
    const int16_t b3 = next_relative_byte(t);
    if (b3 < 0) return report_none;
    d.rel_dy = as_signed(static_cast<uint8_t>(d.rel_dy) + static_cast<unsigned>(b3));
    return report_relative;
  }

  // Clear command: bits 6 and 4 set, bit 5 clear (a mouse packet with only the right button).
  if ((b & 0x50) == 0x50) {
    carry_out_clear_command(t);
    return report_none;
  }

  return report_none;  // a stray byte
}

}  // namespace touchtest
