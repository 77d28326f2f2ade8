#pragma once
// A serial touch-screen controller, as the far end of touchtest's line.
//
// At 9600 8N1 it takes single-byte commands: "R" is answered with a controller reply carrying
// its coordinate range, "V" with one carrying its firmware version, "C" with one whose content
// does not matter; "I", "Q", "S" and "A" are taken without an answer. Bytes that arrive at
// other line settings are not commands. In its 1200-baud phase (the PC's line at 1200 7N1) it
// sends 09h once DTR and RTS are both on. On a line that carries the speed alone (a
// pseudo-terminal, which has no modem lines either) the phase is what the bench's order of
// settings shows: 1200 baud after the command line's 9600.
//
// It sends, on cue: touch reports, strokes (a sample report per point, then the release
// report), relative moves, clear commands, raw bytes and noise. A cable can be cut.
//
// Cues and live calls must come from the thread that drives the wire (or under its lock).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/wire.h"

namespace devices {

// A panel out of true: where a finger's position (in the units of a true panel, what the
// full-range mapping of its screen position gives) is reported. In this order: x and y
// exchanged (swap, across the ranges), either axis reversed (invert), a turn about the
// panel's centre (clockwise as seen on the screen, whose y runs down), a scale about the
// centre, an offset, and Gaussian noise of sigma units on each axis, drawn afresh for every
// report from the seed. Reports are rounded to whole units and kept within the range.
struct Distortion {
  bool swap = false;
  bool invert_x = false;
  bool invert_y = false;
  double rotate_deg = 0;
  double scale_x = 1;
  double scale_y = 1;
  double offset_x = 0;  // controller units
  double offset_y = 0;
  double noise_sigma = 0;  // controller units
  uint32_t seed = 1;

  bool operator==(const Distortion&) const = default;
};

// The keys of a distortion, as the programs' --help and completion give them: those that take
// a value end in "=".
inline constexpr std::string_view distortion_keys =
    "rotate= scale= offset= swap invert-x invert-y noise= seed=";

// The distortion that "rotate=DEG,scale=SXxSY,offset=DXxDY,swap,invert-x,invert-y,
// noise=SIGMA,seed=N" names (any of them, in any order, each at most once; empty is none).
// False with the reason in `why`, e.g. `"scale=2" wants SXxSY, e.g. scale=0.95x1.02`.
bool parse_distortion(std::string_view text, Distortion& distortion, std::string& why);

class TouchController : public Device {
 public:
  // A finger's position in the units of a true panel; fractions of a unit are kept until
  // the distortion has been applied.
  struct Position {
    double x = 0;
    double y = 0;
  };

  struct Settings {
    uint16_t x_range = 1024;        // X of the reply to "R" (12 bits)
    uint16_t y_range = 1024;        // Y of the reply to "R" (12 bits)
    uint16_t version = 291;         // X of the reply to "V": major * 128 + minor (291 is 2.35)
    Micros reply_delay = 2ms;       // from a command's arrival to its reply's first byte
    Micros ready_delay = 5ms;       // from DTR and RTS on at 1200 7N1 to the 09h byte
    bool answers_version = true;    // answers "V"
    bool answers_c = true;          // answers "C"
    bool silent = false;            // answers nothing and sends no 09h
    Micros report_interval = 10ms;  // between the reports of a touch
    uint8_t sample_status = 0xC2;   // status byte of a sample report (the release is C0h)
    Distortion distortion{};        // how the finger's position is reported
  };

  struct Point {
    uint16_t x = 0;
    uint16_t y = 0;
  };

  TouchController();
  explicit TouchController(Settings settings);

  void connect(Wire& wire) override;
  void line_settings_changed(const pc::LineSettings& settings) override;
  void modem_lines_changed(bool dtr, bool rts) override;
  void received(uint8_t byte) override;

  // --- cues at absolute times (may be given before the device is attached) ---
  // An absolute report with status byte C0h | status.
  TouchController& touch_at(Micros when, uint8_t status, uint16_t x, uint16_t y);
  // A sample report per point, interval apart, then the release report at the last point.
  TouchController& stroke_at(Micros when, const std::vector<Point>& points);
  TouchController& stroke_at(Micros when, const std::vector<Point>& points, Micros interval);
  // A finger on the panel: a sample report at each position in turn, interval apart, then
  // the release report at the last, each seen through the distortion (the cues above report
  // exactly what they are given).
  TouchController& finger_at(Micros when, const std::vector<Position>& path);
  TouchController& finger_at(Micros when, const std::vector<Position>& path, Micros interval);
  // A relative report (Microsoft mouse packet with the left button as its marker). The
  // movements are kept to 8 bits, two's complement (-128 to 127).
  TouchController& relative_at(Micros when, int dx, int dy, bool right = false);
  // The clear command and its two data bytes.
  TouchController& clear_at(Micros when);
  // Any bytes: garbage, a report cut short.
  TouchController& bytes_at(Micros when, std::vector<uint8_t> bytes);
  // From `from` until `until`, a garbage byte every `every`, between messages. The bytes are
  // ones that start no message (00h to 4Fh and 80h to BFh) and never 09h; the same seed gives
  // the same bytes.
  TouchController& noise(Micros from, Micros until, Micros every, uint32_t seed = 1);
  // From then on it neither answers nor sends: an unplugged cable.
  TouchController& cut_off_at(Micros when);

  // --- live calls, at the wire's now() (the host's virtual panel) ---
  // The finger touches at (x, y): a sample report now and every report_interval until it
  // lifts, at the latest position, seen through the distortion.
  void touch_down(uint16_t x, uint16_t y);
  void touch_move(uint16_t x, uint16_t y);
  // The finger lifts: the release report at the last position.
  void touch_up();
  void relative_move(int dx, int dy);
  void clear();

  // --- inspection ---
  // The bytes received as commands (at 9600 8N1), in order, e.g. "IQR" "Q" "VCSA".
  const std::string& commands_received() const { return commands_; }
  bool cut_off() const { return cut_off_; }
  const Settings& settings() const { return settings_; }

  // Where the finger's position is reported, before noise and rounding (for tests).
  static Position distorted(const Distortion& d, Position finger, uint16_t x_range,
                            uint16_t y_range);

  // The wire formats, for tests and tools.
  static std::vector<uint8_t> absolute_report(uint8_t status, uint16_t x, uint16_t y);
  static std::vector<uint8_t> relative_report(int dx, int dy, bool right = false);
  static std::vector<uint8_t> clear_command();

  static constexpr uint8_t reply_status = 0xCF;
  static constexpr uint8_t release_status = 0xC0;
  static constexpr uint8_t ready_byte = 0x09;

 private:
  void at(Micros when, std::function<void()> fn);
  void send_now(const std::vector<uint8_t>& bytes);
  void reply(uint16_t x, uint16_t y);
  bool at_ready_line(const pc::LineSettings& settings) const;
  bool in_ready_phase() const;
  void check_ready_phase(bool ready);
  void report_while_touching(uint64_t touch);
  // The report of a finger at `finger` with that status: distorted, noisy, rounded.
  std::vector<uint8_t> finger_report(uint8_t status, Position finger);

  Settings settings_;
  std::string commands_;
  bool cut_off_ = false;
  bool ready_phase_ = false;  // DTR and RTS on at 1200 7N1 as of the last change
  // On a line that carries the speed alone: at 9600 since the last 1200-baud phase (speeds in
  // between, such as a port's own put back while it is closed, do not count), and at 1200 after
  // that.
  bool after_command_line_ = false;
  bool at_ready_speed_ = false;
  // Cues given before connect(), scheduled once the wire exists.
  std::vector<std::pair<Micros, std::function<void()>>> pending_;
  // The finger on the panel (live calls).
  bool touching_ = false;
  Point finger_;
  uint64_t touch_generation_ = 0;
  uint64_t noise_state_ = 0;
};

}  // namespace devices
