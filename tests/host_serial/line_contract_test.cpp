// The serial line contract (tests/serial_contract/line_contract.h) for the host's lines, in real
// time: the tty on a pseudo-terminal, the built-in port with a device model behind it, each
// also inside the capture's recorder, and the line the port table gives when nothing is there.

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/serial/absent_line.h"
#include "host/serial/builtin_port.h"
#include "host/serial/interrupts.h"
#include "host/serial/serial_tty.h"
#include "host/serial/termios_settings.h"
#include "tests/serial_contract/line_contract.h"
#include "tests/support/pty_pair.h"

namespace {

using line_contract::Captured;
using line_contract::FarEnd;

// Forwards to the kernel (a pseudo-terminal answers ENOTTY) and keeps the levels of DTR and
// RTS that a real port would now have.
class ModemLevels : public host::ModemLineIoctls {
 public:
  int get(int fd, int* bits) override { return host::kernel_modem_lines().get(fd, bits); }
  int raise(int fd, int bits) override {
    levels_ |= bits;
    return host::kernel_modem_lines().raise(fd, bits);
  }
  int lower(int fd, int bits) override {
    levels_ &= ~bits;
    return host::kernel_modem_lines().lower(fd, bits);
  }
  uint8_t as_mcr() const {
    return ((levels_ & TIOCM_DTR) ? pc::mcr_dtr : 0) | ((levels_ & TIOCM_RTS) ? pc::mcr_rts : 0);
  }

 private:
  std::atomic<int> levels_{0};
};

class TtyBench {
 public:
  static constexpr const char* name = "TtyOnAPseudoTerminal";
  static constexpr const char* capture_name = "CapturedTtyOnAPseudoTerminal";
  static constexpr bool present = true;
  static constexpr bool far_end_sees_format = false;  // a pseudo-terminal keeps 8 data bits
  static constexpr bool real_time = true;

  TtyBench() {
    host::TtyOptions options;
    options.modem_lines = &modem_;
    options.say = [](const std::string& line) { ADD_FAILURE() << "said: " << line; };
    std::string error;
    line_ = host::TtySerialLine::open(pty_.slave, interrupts_, nullptr, options, &error);
    if (!line_) throw std::runtime_error(pty_.slave + ": " + error);
  }

  pc::SerialLine& line() { return *line_; }
  void far_end_sends(std::string_view bytes) { pty_.write(std::string(bytes)); }
  std::string far_end_received() {
    pollfd p{pty_.master, POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
      char buffer[256];
      const ssize_t n = ::read(pty_.master, buffer, sizeof buffer);
      if (n <= 0) break;
      received_.append(buffer, static_cast<size_t>(n));
    }
    return received_;
  }
  pc::LineSettings far_end_settings() {
    termios tio{};
    tcgetattr(pty_.master, &tio);
    return host::decode_line_settings(tio);
  }
  uint8_t far_end_modem_lines() { return modem_.as_mcr(); }
  size_t waiting() { return static_cast<size_t>(pty_.waiting()); }
  bool until(const std::function<bool()>& done) { return host_test::eventually(done); }

 private:
  host_test::PtyPair pty_;
  host::HostInterruptLock interrupts_;
  ModemLevels modem_;
  std::string received_;
  std::unique_ptr<host::TtySerialLine> line_;
};

class BuiltinBench {
 public:
  static constexpr const char* name = "BuiltinPort";
  static constexpr const char* capture_name = "CapturedBuiltinPort";
  static constexpr bool present = true;
  static constexpr bool far_end_sees_format = true;
  static constexpr bool real_time = true;

  pc::SerialLine& line() { return port_; }
  void far_end_sends(std::string_view bytes) {
    port_.with_device([&](devices::Device&) { far_end_->send(bytes); });
  }
  std::string far_end_received() {
    return seen<std::string>([&] { return far_end_->bytes; });
  }
  pc::LineSettings far_end_settings() {
    return seen<pc::LineSettings>([&] { return far_end_->settings; });
  }
  uint8_t far_end_modem_lines() {
    return seen<uint8_t>([&] { return far_end_->modem_lines; });
  }
  size_t waiting() { return port_.bytes_waiting(); }
  bool until(const std::function<bool()>& done) { return host_test::eventually(done); }

 private:
  // The device lives on the wire's thread: it is looked at under the wire's lock.
  template <class T, class F>
  T seen(F look) {
    T value{};
    port_.with_device([&](devices::Device&) { value = look(); });
    return value;
  }
  static std::unique_ptr<FarEnd> make(FarEnd** keep) {
    auto device = std::make_unique<FarEnd>();
    *keep = device.get();
    return device;
  }

  host::HostInterruptLock interrupts_;
  FarEnd* far_end_ = nullptr;
  host::BuiltinPort port_{make(&far_end_), interrupts_, nullptr};
};

class AbsentBench {
 public:
  static constexpr const char* name = "AbsentLine";
  static constexpr const char* capture_name = "CapturedAbsentLine";
  static constexpr bool present = false;
  static constexpr bool far_end_sees_format = false;
  static constexpr bool real_time = false;

  pc::SerialLine& line() { return line_; }
  void far_end_sends(std::string_view) {}
  std::string far_end_received() { return ""; }
  pc::LineSettings far_end_settings() { return {}; }
  uint8_t far_end_modem_lines() { return 0; }
  size_t waiting() { return 0; }
  // Nothing happens behind the line: as many tries as the programs' send makes.
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
      if (done()) return true;
    }
    return false;
  }

 private:
  host::AbsentLine line_;
};

}  // namespace

namespace line_contract {

using HostLines =
    testing::Types<TtyBench, Captured<TtyBench>, BuiltinBench, Captured<BuiltinBench>, AbsentBench>;
INSTANTIATE_TYPED_TEST_SUITE_P(Host, LineContract, HostLines, BenchName);

}  // namespace line_contract
