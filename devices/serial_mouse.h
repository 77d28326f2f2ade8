#pragma once
// A serial mouse, as the far end of mousedet's line. It takes its power from DTR and RTS: when
// both come on (after having been not both on) while the line runs at 1200 baud, it sends its
// identification byte after id_delay. A Microsoft mouse sends "M" (4Dh) in 7 data bits; a
// Mouse Systems mouse sends C8h.

#include <cstdint>

#include "devices/wire.h"

namespace devices {

// The byte that a UART programmed for read_bits data bits takes from a character sent with
// sent_bits data bits. With more bits read than sent, the stop bit and the idle line that
// follow (both 1) fill the bits above; with fewer, the top bits are lost.
uint8_t as_received(uint8_t byte, int sent_bits, int read_bits);

class SerialMouse : public Device {
 public:
  enum class Kind { microsoft, mouse_systems };

  struct Settings {
    Kind kind = Kind::microsoft;
    Micros id_delay = 5ms;  // from power-up to the identification byte
  };

  SerialMouse();
  explicit SerialMouse(Settings settings);

  void connect(Wire& wire) override;
  void line_settings_changed(const pc::LineSettings& settings) override;
  void modem_lines_changed(bool dtr, bool rts) override;

  // The identification byte and the number of data bits it is sent with.
  uint8_t id_byte() const;
  int id_bits() const;

  // How many times it has sent its identification.
  int identifications() const { return identifications_; }

 private:
  void check_power(bool powered);

  Settings settings_;
  bool powered_ = false;  // DTR and RTS both on, as of the last change
  uint64_t power_generation_ = 0;
  int identifications_ = 0;
};

}  // namespace devices
