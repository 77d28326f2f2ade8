#pragma once
// A COM port on a tty device (/dev/ttyS*, /dev/ttyUSB*, a pseudo-terminal): raw termios, the
// modem-line ioctls, and a reader thread that plays the serial interrupt.
//
// The line keeps the registers the program writes: the line settings, MCR (DTR and RTS go to
// the device, OUT2 stays a value of the line) and IER. While the UART's gate is open (see
// platform/uart_rules.h) the reader thread hands each received byte to the handler with the
// interrupt lock held, as the UART's interrupt would; otherwise received bytes wait in the
// driver for a polled receive(). Given the program's wait (program_wait.h), the line delivers
// from the program's own thread the bytes that arrive while the program waits there, and the
// reader sleeps on.

#include <termios.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/serial/console_check.h"
#include "host/serial/program_wait.h"
#include "host/serial/uucp_lock.h"
#include "platform/serial.h"
#include "platform/uart_rules.h"

namespace host {

// The modem-line ioctls (TIOCMGET, TIOCMBIS, TIOCMBIC), as a seam through which a test sees
// what a line does to DTR and RTS. Each returns 0 or an errno; a pseudo-terminal answers
// ENOTTY, having no modem lines.
class ModemLineIoctls {
 public:
  virtual ~ModemLineIoctls() = default;
  virtual int get(int fd, int* bits) = 0;
  virtual int raise(int fd, int bits) = 0;  // TIOCMBIS
  virtual int lower(int fd, int bits) = 0;  // TIOCMBIC
};

// The kernel's ioctls.
ModemLineIoctls& kernel_modem_lines();

struct TtyOptions {
  std::string label = "COM1";              // names the port in messages
  ModemLineIoctls* modem_lines = nullptr;  // nullptr: the kernel's
  // Says one line to the user; by default on stderr (pc::say_on_stderr).
  std::function<void(const std::string&)> say;
  // Where the UUCP lock files of serial programs are (uucp_lock.h).
  std::string lock_dir = uucp_lock_dir;
  // The program thread's wait, which then delivers what arrives while the program is in it;
  // nullptr: the reader thread delivers everything.
  ProgramWait* program_wait = nullptr;
};

class TtySerialLine : public pc::SerialLine, private ProgramWait::Line {
 public:
  // Opens and configures the device. On failure returns nullptr and sets *error to the reason.
  static std::unique_ptr<TtySerialLine> open(const std::string& path, pc::InterruptLock& interrupts,
                                             std::function<void()> wake, TtyOptions options,
                                             std::string* error);
  ~TtySerialLine() override;
  TtySerialLine(const TtySerialLine&) = delete;
  TtySerialLine& operator=(const TtySerialLine&) = delete;

  bool present() const override { return true; }
  pc::LineSettings line_settings() const override;
  void set_line_settings(const pc::LineSettings& settings) override;
  uint8_t modem_control() const override { return rules_.modem_control(); }
  void set_modem_control(uint8_t mcr) override;
  uint8_t interrupt_enable() const override { return rules_.interrupt_enable(); }
  void set_interrupt_enable(uint8_t ier) override;
  bool transmitter_empty() override;
  void transmit(uint8_t byte) override;
  int receive() override;
  void hook(pc::ReceiveHandler handler, void* context) override;
  void release() override;

  // What the driver took of the last settings, read back (a pseudo-terminal keeps 8 bits).
  pc::LineSettings applied_line_settings() const;
  // The device went away (unplugged, far end closed); cleared when a reopen succeeds.
  bool lost() const override { return lost_; }
  const std::string& path() const { return path_; }

 private:
  TtySerialLine(std::string path, pc::InterruptLock& interrupts, std::function<void()> wake,
                TtyOptions options);
  bool open_device(std::string* error);
  void close_device();
  void forget_device(int fd);
  bool reopen();
  void apply_line_settings();
  void apply_modem_lines(uint8_t old_mcr, uint8_t new_mcr);
  void drain_output();
  void mark_lost();
  void say(const std::string& what);
  void start_reader();
  void stop_reader();
  void poke_reader();
  void reader_loop();
  bool take_received(bool* delivered);
  bool serve() override;
  bool deliver(const uint8_t* bytes, size_t count, uint64_t generation);

  const std::string path_;
  pc::InterruptLock& interrupts_;
  const std::function<void()> wake_;
  TtyOptions options_;
  ModemLineIoctls& modem_;

  UucpLock uucp_lock_;  // the lock file beside the device, while it is open
  int fd_ = -1;
  int wake_fd_ = -1;              // eventfd: wakes the reader for a change or for shutdown
  int reader_set_ = -1;           // epoll: wake_fd_ and the device, for the reader
  bool has_modem_lines_ = false;  // TIOCMGET worked: a real port, not a pseudo-terminal
  bool saved_found_ = false;
  termios found_{};  // the settings the port had when first opened, put back at close

  pc::LineSettings settings_;  // as the program wrote them
  pc::LineSettings applied_;   // as read back
  mutable std::mutex settings_mutex_;

  pc::UartRules rules_;  // MCR, IER and the hooked handler
  std::atomic<bool> lost_{false};
  std::atomic<bool> stopping_{false};

  // Bytes read while hooked whose delivery IER or OUT2 then held back.
  std::mutex pending_mutex_;
  std::vector<uint8_t> pending_;

  // Held across each read of the device and the delivery of what it read (by the reader or
  // the program's wait), and of bytes held: so the handler gets them in the order received.
  std::mutex read_mutex_;
  std::thread reader_;
};

// Opens path as a COM port. A device that is the system console is not opened; it, and one
// that cannot be opened, come back as an absent line after one line said naming the device
// and the reason.
std::unique_ptr<pc::SerialLine> open_tty_port(const std::string& path,
                                              pc::InterruptLock& interrupts,
                                              std::function<void()> wake, TtyOptions options = {},
                                              const ConsoleFiles& console = {});

}  // namespace host
