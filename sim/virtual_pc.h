#pragma once
// A virtual PC for tests: a virtual clock of absolute deadlines, two virtual serial lines with
// device models on their far ends, a scripted keyboard, and a screen that tests read as
// palette indices and as text cells. Every run is deterministic: nothing here reads the
// real clock or starts a thread.
//
//   sim::VirtualPc vpc;                                     // VGA, nothing attached
//   auto& ctl = vpc.attach<devices::TouchController>(pc::com2, {...});
//   vpc.keyboard.type_at(5s, "+").type_at(6s, "\x1b");
//   auto& shot = vpc.screen_at(5900ms);
//   EXPECT_EQ(touchtest::run_touchtest(vpc.platform()), 0);
//   EXPECT_EQ(shot.text(2, 2, 5), "COM 2");
//
// Time. Virtual time starts at 0 and moves only when the program calls the platform: waits
// (wait_ms, idle) move it to their end; every poll moves it by a small fixed cost (below), so
// that polling loops go forward. Scheduled events (a byte's arrival, a key, a device timer, a
// screen shot) run in time order when time passes them. Received bytes reach the program's
// receive handler synchronously at their arrival time.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/wire.h"
#include "platform/pc.h"
#include "sim/files.h"
#include "sim/log_window.h"

namespace sim {

using Time = devices::Micros;  // virtual time since power-on
using namespace std::chrono_literals;

// What each kind of platform call costs in virtual time.
struct Costs {
  Time key_poll{10};                   // Console::key_waiting
  Time interrupt_lock{1};              // InterruptLock::disable
  Time register_read{1};               // transmitter_empty, receive
  Time clock_read{1};                  // Clock::ticks, Clock::now_us
  double spin_ns_per_iteration = 5.0;  // Clock::spin
};

// Everything a line saw, in order, with its virtual time.
enum class LineEventKind {
  line_settings,     // the PC programmed the line (settings)
  modem_control,     // the PC wrote MCR (value)
  interrupt_enable,  // the PC wrote IER (value)
  hooked,            // the receive handler was hooked
  released,          // ... and released
  to_device,         // a byte from the PC reached the device (value; time = its arrival)
  from_device,       // a byte from the device reached the UART (value; time = its arrival)
  delivered,         // ... and was handed to the receive handler (value)
  send_timeout,      // transmitter_empty was false (one event per 10000 false reads at most)
};

struct LineEvent {
  Time time{0};
  LineEventKind kind = LineEventKind::line_settings;
  uint32_t value = 0;
  pc::LineSettings settings;
  bool operator==(const LineEvent&) const = default;
};

std::string describe(const LineEvent& event);  // "1.300000 to_device 52" and the like

class VirtualPc;

// One COM port. Its far end is a device model, or nothing.
class VirtualLine : public pc::SerialLine, public devices::Wire {
 public:
  // --- what the program sees (pc::SerialLine) ---
  bool present() const override;
  pc::LineSettings line_settings() const override;
  void set_line_settings(const pc::LineSettings& settings) override;
  uint8_t modem_control() const override;
  void set_modem_control(uint8_t mcr) override;
  uint8_t interrupt_enable() const override;
  void set_interrupt_enable(uint8_t ier) override;
  bool transmitter_empty() override;
  void transmit(uint8_t byte) override;
  int receive() override;
  void hook(pc::ReceiveHandler handler, void* context) override;
  void release() override;
  bool lost() const override;

  // --- what the device sees (devices::Wire) ---
  devices::Micros now() const override;
  bool dtr() const override;
  bool rts() const override;
  void send(uint8_t byte, devices::Micros not_before = devices::Micros{0}) override;
  void call_at(devices::Micros when, std::function<void()> fn) override;
  devices::Micros send_queue_end() const override;

  // --- what a test sees ---
  // The line's events in order: of a long run, the first and the latest (LogLimits).
  const std::vector<LineEvent>& events() const;
  // How many events the line has logged in all, those dropped from the middle included.
  uint64_t events_logged() const;
  // The bytes the PC sent, as the device received them, in order (of a long run, the first
  // and the latest).
  std::string bytes_to_device() const;
  // The transmitter never reports empty (a stuck UART).
  void set_transmitter_stuck(bool stuck);
  // Number of transmitter_empty calls so far.
  uint64_t status_reads() const;
  // Bytes received and waiting for a polled receive().
  size_t bytes_waiting() const;
  // Sets the register values the line has before the program runs (the state the program
  // finds, for tests of save and restore).
  void preset(const pc::LineSettings& settings, uint8_t mcr, uint8_t ier);
  // A byte already waiting in the receiver when the program starts.
  void preset_received(uint8_t byte);
  // The device goes away, as a USB adapter pulled out: the line is lost() from now on and
  // nothing passes either way. After plug_back() the device is there again, and the line is
  // found again by the program's next hook or change of line settings, as a tty opened anew.
  void unplug();
  void plug_back();

 private:
  friend class VirtualPc;
  struct State;
  explicit VirtualLine(VirtualPc& owner, int index);
  VirtualPc& owner_;
  std::unique_ptr<State> state_;
};

// Keys typed at chosen times. Every byte of a call becomes available at that time, in order.
class ScriptedKeyboard {
 public:
  ScriptedKeyboard& type_at(Time when, std::string_view bytes);
  // An extended key: 00h then scan.
  ScriptedKeyboard& extended_at(Time when, uint8_t scan);
  // The program is asked to end (window closed, SIGTERM) at this time.
  ScriptedKeyboard& quit_at(Time when);

 private:
  friend class VirtualPc;
  explicit ScriptedKeyboard(VirtualPc& owner) : owner_(owner) {}
  VirtualPc& owner_;
};

// The screen as it stood at one virtual time.
class ScreenShot {
 public:
  // A shot of pixels from elsewhere (a saved screen, say), read with the geometry and the
  // font of the adapter's current mode. The adapter must outlive the shot.
  static ScreenShot of_pixels(const pc::VideoAdapter& adapter, std::vector<uint8_t> pixels);

  bool taken() const { return taken_; }
  Time time() const { return time_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int16_t mode() const { return mode_; }
  uint8_t pixel(int x, int y) const;  // 0 outside the screen
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  // The characters shown in len cells from (row, column): each cell is read back from its
  // pixels by matching the font's glyphs in any single colour on black; a cell that matches
  // no glyph reads as '?'. A blank cell reads as ' '.
  std::string text(int row, int column, int len) const;
  // The foreground colour of the cell, 0 for a blank cell.
  int colour_at_cell(int row, int column) const;
  // How many pixels inside the rectangle (both corners included) have this colour.
  int count(uint8_t colour, int x1, int y1, int x2, int y2) const;

 private:
  friend class VirtualPc;
  bool taken_ = false;
  Time time_{0};
  int width_ = 0;
  int height_ = 0;
  int16_t mode_ = 0;
  int cell_width_ = 8;
  int cell_height_ = 16;
  const pc::VideoAdapter* font_ = nullptr;  // for the glyphs
  std::vector<uint8_t> pixels_;
};

class VirtualPc {
 public:
  explicit VirtualPc(pc::Adapter adapter = pc::Adapter::vga, Costs costs = {});
  ~VirtualPc();
  VirtualPc(const VirtualPc&) = delete;
  VirtualPc& operator=(const VirtualPc&) = delete;

  // Puts a device model on the far end of a port; the port is then present.
  template <class D>
  D& attach(pc::PortIndex port, typename D::Settings settings = {}) {
    auto device = std::make_unique<D>(settings);
    D& ref = *device;
    attach_device(port, std::move(device));
    return ref;
  }
  void attach_device(pc::PortIndex port, std::unique_ptr<devices::Device> device);
  // A port with no device is present but silent (a UART with nothing plugged in) unless it is
  // made absent: the port table names no device for it.
  void make_absent(pc::PortIndex port);

  VirtualLine& line(pc::PortIndex port);
  ScriptedKeyboard keyboard;

  // A shot of the screen, taken when virtual time passes `when`. The reference stays valid
  // for the life of the VirtualPc.
  const ScreenShot& screen_at(Time when);
  // The screen now.
  ScreenShot screen() const;
  pc::VideoAdapter& video();

  // Everything the program wrote to standard output, byte for byte (in a graphics mode it is
  // also drawn on the screen); of a long run, the first and the latest bytes (LogLimits).
  const std::string& console_output() const;
  // How many bytes the program wrote to standard output in all.
  uint64_t console_bytes() const;
  // How much of each log to keep from now on (the defaults hold every test's whole session).
  void set_log_limits(const LogLimits& limits);
  // The lines the program reported outside the screen (Console::report), in order.
  const std::vector<std::string>& reports() const;
  // Forgets the lines reported so far, for a run that goes on for ever (a fuzz target).
  void clear_reports();
  // The files the program is handed: the machine's own (ts.def in the current directory), with
  // no faults unless a test sets some; files().use() hands it other files instead.
  FaultyFiles& files();

  // What the program is handed.
  pc::Pc& platform();

  Time now() const;
  // For a console in front of the scripted keyboard (a replay's keys): waits as
  // Console::idle does, but to a deadline in virtual time; and drops the keys typed so far.
  // Neither costs virtual time of its own.
  void idle_until(Time deadline);
  void drop_typed_keys();
  // Runs fn when virtual time passes `when` (for tests that act in the middle of a run).
  void call_at(Time when, std::function<void()> fn);
  // When the program is still running at this virtual time it is asked to end, as if its
  // window were closed. Default 1 hour; hit_time_limit() tells whether it happened.
  void set_time_limit(Time limit);
  bool hit_time_limit() const;
  // The BIOS tick count at power-on (default 0).
  void set_start_ticks(uint32_t ticks);

 private:
  friend class VirtualLine;
  friend class ScriptedKeyboard;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
