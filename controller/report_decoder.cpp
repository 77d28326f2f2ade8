#include "controller/report_decoder.h"

#include "controller/serial_port.h"

namespace controller {

namespace {

// The next byte of a relative report. The wait starts afresh with each byte and is counted
// on the clock, so it does not depend on the speed of the machine: -1 when it runs out.
// Meanwhile the machine idles: a received byte ends the idling at once.
int16_t next_relative_byte(Link& link) {
  int16_t c = ring_get(link);
  if (c >= 0) return c;  // as a rule the byte is there already: no need to ask the clock
  const int64_t deadline = link.pc.clock.now_us() + relative_byte_wait_us;
  while ((c = ring_get(link)) < 0) {
    const int64_t now = link.pc.clock.now_us();
    if (now >= deadline) return -1;
    // Whole milliseconds, so that the wait never runs past its end; the last one is polled.
    link.pc.console.idle(static_cast<uint32_t>((deadline - now) / 1000));
  }
  return c;
}

int8_t as_signed(unsigned value) {
  return static_cast<int8_t>(static_cast<uint8_t>(value));
}

}  // namespace

DecodedByte decode_byte(Decoder& d, uint8_t b) {
  DecodedByte out;
  // Absolute report: C0h to CFh starts one; while one is in progress every byte is its data.
  if (d.report_count > 0 || (b & 0xF0) == 0xC0) {
    d.report_bytes[d.report_count++] = b;
    if (d.report_count < 5) {
      out.meaning = ByteMeaning::report_part;
      return out;
    }
    d.report_count = 0;
    // Byte 2: X bits 11-7, byte 3: X bits 6-0; bytes 4 and 5 likewise for Y.
    out.meaning = ByteMeaning::report;
    out.x = static_cast<int16_t>((d.report_bytes[1] & 0x1F) * 128 + (d.report_bytes[2] & 0x7F));
    out.y = static_cast<int16_t>((d.report_bytes[3] & 0x1F) * 128 + (d.report_bytes[4] & 0x7F));
    out.kind = d.report_bytes[0] == 0xCF ? report_reply : ReportKind{d.report_bytes[0]};
    return out;
  }

  // Relative report, a Microsoft mouse packet: bits 6 and 5 set. Bits 1-0 and 3-2 are the top
  // two bits of the X and Y movement; the two bytes behind it are added, wrapping at 8 bits.
  if ((b & 0x60) == 0x60) {
    d.rel_dx = as_signed((b & 0x03u) << 6);
    d.rel_dy = as_signed((b & 0x0Cu) << 4);
    out.meaning = ByteMeaning::relative;
    return out;
  }

  // Clear command: bits 6 and 4 set, bit 5 clear (a mouse packet with only the right button).
  if ((b & 0x50) == 0x50) out.meaning = ByteMeaning::clear;
  return out;  // else a stray byte
}

void add_relative_byte(Decoder& d, int index, uint8_t b) {
  int8_t& movement = index == 1 ? d.rel_dx : d.rel_dy;
  movement = as_signed(static_cast<uint8_t>(movement) + unsigned{b});
}

ReportKind read_report(Link& link, int16_t& x, int16_t& y) {
  const int16_t c = ring_get(link);
  if (c < 0) return report_none;
  const DecodedByte step = decode_byte(link.decoder, static_cast<uint8_t>(c));
  switch (step.meaning) {
    case ByteMeaning::report:
      x = step.x;
      y = step.y;
      return step.kind;
    case ByteMeaning::relative:
      for (int index = 1; index <= 2; ++index) {
        const int16_t next = next_relative_byte(link);
        if (next < 0) return report_none;
        add_relative_byte(link.decoder, index, static_cast<uint8_t>(next));
      }
      return report_relative;
    case ByteMeaning::clear:
      if (link.on_clear != nullptr) link.on_clear(link);
      return report_none;
    default:
      return report_none;  // a report in progress, or a stray byte
  }
}

}  // namespace controller
