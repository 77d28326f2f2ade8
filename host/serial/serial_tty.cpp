#include "host/serial/serial_tty.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "host/serial/absent_line.h"
#include "host/serial/open_error_text.h"
#include "host/serial/termios_settings.h"
#include "platform/stderr_line.h"

namespace host {
namespace {

class KernelModemLines : public ModemLineIoctls {
 public:
  int get(int fd, int* bits) override { return call(fd, TIOCMGET, bits); }
  int raise(int fd, int bits) override { return call(fd, TIOCMBIS, &bits); }
  int lower(int fd, int bits) override { return call(fd, TIOCMBIC, &bits); }

 private:
  static int call(int fd, unsigned long request, int* bits) {
    while (ioctl(fd, request, bits) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }
};

template <class F>
auto retry(F f) {
  decltype(f()) r;
  do r = f();
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

ModemLineIoctls& kernel_modem_lines() {
  static KernelModemLines lines;
  return lines;
}

std::unique_ptr<TtySerialLine> TtySerialLine::open(const std::string& path,
                                                   pc::InterruptLock& interrupts,
                                                   std::function<void()> wake, TtyOptions options,
                                                   std::string* error) {
  std::unique_ptr<TtySerialLine> line(
      new TtySerialLine(path, interrupts, std::move(wake), std::move(options)));
  if (line->wake_fd_ < 0 || line->reader_set_ < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  if (!line->open_device(error)) return nullptr;
  line->start_reader();
  return line;
}

TtySerialLine::TtySerialLine(std::string path, pc::InterruptLock& interrupts,
                             std::function<void()> wake, TtyOptions options)
    : path_(std::move(path)),
      interrupts_(interrupts),
      wake_(std::move(wake)),
      options_(std::move(options)),
      modem_(options_.modem_lines ? *options_.modem_lines : kernel_modem_lines()),
      rules_(&interrupts) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  reader_set_ = epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_fd_;
  if (wake_fd_ >= 0 && reader_set_ >= 0 &&
      epoll_ctl(reader_set_, EPOLL_CTL_ADD, wake_fd_, &event) != 0) {
    ::close(reader_set_);
    reader_set_ = -1;
  }
}

TtySerialLine::~TtySerialLine() {
  stop_reader();
  close_device();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (reader_set_ >= 0) ::close(reader_set_);
}

// Opens the device and makes it a raw serial line with DTR and RTS off. Linux raises DTR and
// RTS inside open() whenever the port's speed is not B0, and nothing can stop it from user
// space: the lines are lowered a few microseconds later, after the lock below, so the far end
// may see a pulse that short. No device of ours reacts that fast (a serial mouse needs
// milliseconds of DTR and RTS to power up). The lock comes first so that a second program
// lowers nobody's lines: a port already held is closed again untouched. Before both, a UUCP
// lock file of another program keeps the device closed, its lines untouched too.
bool TtySerialLine::open_device(std::string* error) {
  pid_t holder = 0;
  if (!uucp_lock_.take(options_.lock_dir, path_, &holder)) {
    *error = "in use by another program (pid " + std::to_string(holder) + ")";
    return false;
  }
  const int fd =
      retry([&] { return ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    const int err = errno;
    uucp_lock_.drop();
    *error = open_error_text(err, path_);
    return false;
  }
  // The lock file goes before the descriptor: once a pseudo-terminal is closed its number
  // can be given to a new one at once, which a lock file left for a moment would refuse.
  auto fail = [&](int err) {
    forget_device(fd);
    uucp_lock_.drop();
    ::close(fd);
    *error = open_error_text(err, path_);
    return false;
  };
  if (retry([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) return fail(errno);
  const int lowered = modem_.lower(fd, TIOCM_DTR | TIOCM_RTS);
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return fail(errno);
  // Into the program's wait first, then into the reader's (program_wait.h).
  if (options_.program_wait) options_.program_wait->add_line(fd, this);
  epoll_event event{};
  event.events = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
  event.data.fd = fd;
  if (epoll_ctl(reader_set_, EPOLL_CTL_ADD, fd, &event) != 0) return fail(errno);
  int bits = 0;
  has_modem_lines_ = lowered == 0 && modem_.get(fd, &bits) == 0;
  // Others than root cannot open the port while we hold it.
  ioctl(fd, TIOCEXCL);
  // FTDI adapters hold received bytes up to 16 ms unless asked for low latency. Drivers
  // without the request answer ENOTTY or EINVAL, which is fine.
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
  }
  if (!saved_found_) {
    found_ = tio;
    saved_found_ = true;
  }
  cfmakeraw(&tio);
  // CLOCAL: no carrier needed; HUPCL off: closing leaves DTR and RTS as the program left them.
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(CRTSCTS | HUPCL);
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (retry([&] { return tcsetattr(fd, TCSANOW, &tio); }) != 0) return fail(errno);
  fd_ = fd;
  {
    std::lock_guard lock(settings_mutex_);
    if (tcgetattr(fd, &tio) == 0) applied_ = decode_line_settings(tio);
    if (settings_.baud == 0) settings_ = applied_;
  }
  return true;
}

void TtySerialLine::close_device() {
  if (fd_ < 0) return;
  if (saved_found_) {
    // Put back what the port had, except HUPCL (closing must not drop DTR and RTS) and a
    // speed of B0 (setting it drops them too).
    termios back = found_;
    back.c_cflag &= ~HUPCL;
    termios now{};
    if (cfgetospeed(&back) == B0 && tcgetattr(fd_, &now) == 0) {
      cfsetispeed(&back, cfgetispeed(&now));
      cfsetospeed(&back, cfgetospeed(&now));
    }
    tcsetattr(fd_, TCSANOW, &back);
  }
  ioctl(fd_, TIOCNXCL);
  forget_device(fd_);
  uucp_lock_.drop();  // before the descriptor, as in open_device
  ::close(fd_);
  fd_ = -1;
}

// Out of the program's wait and the reader's, before the descriptor is closed.
void TtySerialLine::forget_device(int fd) {
  if (options_.program_wait) options_.program_wait->remove(fd);
  epoll_ctl(reader_set_, EPOLL_CTL_DEL, fd, nullptr);
}

// A lost device is opened again by path, and given the program's settings and lines.
bool TtySerialLine::reopen() {
  stop_reader();
  close_device();
  std::string error;
  const bool ok = open_device(&error);
  if (ok) {
    apply_line_settings();
    apply_modem_lines(0, rules_.modem_control());
    lost_ = false;
    say("device back");
  }
  start_reader();
  return ok;
}

pc::LineSettings TtySerialLine::line_settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

pc::LineSettings TtySerialLine::applied_line_settings() const {
  std::lock_guard lock(settings_mutex_);
  return applied_;
}

void TtySerialLine::set_line_settings(const pc::LineSettings& settings) {
  {
    std::lock_guard lock(settings_mutex_);
    settings_ = settings;
  }
  if (lost_) {
    reopen();
  } else {
    apply_line_settings();
  }
}

void TtySerialLine::apply_line_settings() {
  if (fd_ < 0) return;
  drain_output();
  std::lock_guard lock(settings_mutex_);
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) return;
  encode_line_settings(settings_, tio);
  // tcsetattr succeeds when any part applied; the read-back says what did.
  if (retry([&] { return tcsetattr(fd_, TCSANOW, &tio); }) != 0 && errno == EIO) {
    mark_lost();
    return;
  }
  if (tcgetattr(fd_, &tio) == 0) applied_ = decode_line_settings(tio);
}

// Bytes still on their way go out at the old settings. A real port always drains, flow
// control being off; a pseudo-terminal drains only as fast as its far end reads, so it is
// given a bounded wait instead of tcdrain.
void TtySerialLine::drain_output() {
  if (has_modem_lines_) {
    retry([&] { return tcdrain(fd_); });
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  int queued = 0;
  while (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    poll(nullptr, 0, 1);
  }
}

void TtySerialLine::set_modem_control(uint8_t mcr) {
  const uint8_t old = rules_.set_modem_control(mcr);
  if (fd_ >= 0 && !lost_) apply_modem_lines(old, mcr);
  if ((old ^ mcr) & pc::mcr_out2) poke_reader();
}

void TtySerialLine::apply_modem_lines(uint8_t old_mcr, uint8_t new_mcr) {
  int raise = 0, lower = 0;
  for (auto [mcr_bit, line] :
       {std::pair{pc::mcr_dtr, TIOCM_DTR}, std::pair{pc::mcr_rts, TIOCM_RTS}}) {
    if ((new_mcr & mcr_bit) && !(old_mcr & mcr_bit)) raise |= line;
    if (!(new_mcr & mcr_bit) && (old_mcr & mcr_bit)) lower |= line;
  }
  // A pseudo-terminal answers ENOTTY: it has no lines, and MCR keeps the value written.
  int err = 0;
  if (raise) err = modem_.raise(fd_, raise);
  if (lower && err != EIO) err = modem_.lower(fd_, lower);
  if (err == EIO) mark_lost();
}

void TtySerialLine::set_interrupt_enable(uint8_t ier) {
  rules_.set_interrupt_enable(ier);
  poke_reader();
}

bool TtySerialLine::transmitter_empty() {
  if (lost_ || fd_ < 0) return false;
  pollfd p{fd_, POLLOUT, 0};
  if (retry([&] { return poll(&p, 1, 0); }) < 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    mark_lost();
    return false;
  }
  return p.revents & POLLOUT;
}

void TtySerialLine::transmit(uint8_t byte) {
  if (lost_ || fd_ < 0) return;
  // A byte the driver has no room for is dropped, like a write to a busy UART.
  if (retry([&] { return ::write(fd_, &byte, 1); }) < 0 && errno != EAGAIN) mark_lost();
}

int TtySerialLine::receive() {
  {
    std::lock_guard lock(pending_mutex_);
    if (!pending_.empty()) {
      const uint8_t byte = pending_.front();
      pending_.erase(pending_.begin());
      return byte;
    }
  }
  if (lost_ || fd_ < 0) return -1;
  uint8_t byte = 0;
  const ssize_t n = retry([&] { return ::read(fd_, &byte, 1); });
  if (n == 1) return byte;
  if (n == 0) {
    // VMIN is 0, so an empty read is "nothing waiting"; only a hang-up means the device
    // is gone.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) mark_lost();
    return -1;
  }
  if (errno != EAGAIN) mark_lost();
  return -1;
}

void TtySerialLine::hook(pc::ReceiveHandler handler, void* context) {
  if (lost_) reopen();
  rules_.hook(handler, context, [this] {
    if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
    std::lock_guard lock(pending_mutex_);
    pending_.clear();
  });
  poke_reader();
}

void TtySerialLine::release() {
  rules_.release([this] {
    // A read begun before the release is over when this lock is had; none begins after it.
    std::lock_guard lock(read_mutex_);
    poke_reader();
  });
}

void TtySerialLine::mark_lost() {
  if (!lost_.exchange(true)) say("device lost");
}

void TtySerialLine::say(const std::string& what) {
  const std::string line = pc::port_line(options_.label, path_, what);
  if (options_.say) {
    options_.say(line);
  } else {
    pc::say_on_stderr(line);
  }
}

void TtySerialLine::start_reader() {
  stopping_ = false;
  reader_ = std::thread([this] { reader_loop(); });
}

void TtySerialLine::stop_reader() {
  if (!reader_.joinable()) return;
  stopping_ = true;
  poke_reader();
  reader_.join();
}

void TtySerialLine::poke_reader() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0 && ::write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is full: the reader has a wake-up waiting anyway.
  }
}

// The interrupt: takes what the device has while the gate is open, then sleeps until more
// comes (unless the program's wait takes it, program_wait.h), the gate changes or the line
// stops. Bytes that come while the gate is shut stay in the driver for receive(); a lost device
// is not read again.
void TtySerialLine::reader_loop() {
  while (!stopping_) {
    bool delivered = false;
    const bool more = take_received(&delivered);
    if (delivered && wake_) wake_();
    if (more) continue;
    epoll_event events[2];
    const int count = epoll_wait(reader_set_, events, 2, -1);
    if (count < 0 && errno != EINTR) break;
    for (int i = 0; i < count; ++i) {
      if (events[i].data.fd != wake_fd_) continue;
      uint64_t pokes = 0;
      if (::read(wake_fd_, &pokes, sizeof pokes) < 0) pokes = 0;
    }
  }
}

// While the gate is open: the bytes held back, else one read of the device, handed to the
// handler as one interrupt, with read_mutex_ held from before the read until the handler has
// them. Returns true when more may be waiting (held bytes were taken, or the read filled the
// buffer); *delivered is set when the handler got any.
bool TtySerialLine::take_received(bool* delivered) {
  std::lock_guard lock(read_mutex_);
  // Once release() has returned the gate is shut, and the bytes stay in the driver for
  // receive().
  if (!rules_.delivers() || lost_ || fd_ < 0) return false;
  const uint64_t generation = rules_.generation();
  std::vector<uint8_t> held;
  {
    std::lock_guard pending_lock(pending_mutex_);
    held.swap(pending_);
  }
  if (!held.empty()) {
    if (deliver(held.data(), held.size(), generation)) *delivered = true;
    return true;
  }
  uint8_t buffer[256];
  const ssize_t n = retry([&] { return ::read(fd_, buffer, sizeof buffer); });
  if (n > 0) {
    if (deliver(buffer, static_cast<size_t>(n), generation)) *delivered = true;
    return n == static_cast<ssize_t>(sizeof buffer);
  }
  if (n == 0) {
    // VMIN is 0, so an empty read is "nothing waiting"; only a hang-up means the device is
    // gone.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) mark_lost();
  } else if (errno != EAGAIN) {
    mark_lost();
  }
  return false;
}

// The program's wait found the device readable: the bytes are delivered on the program's
// thread, which is awake, so nobody is woken. A device that keeps sending full reads is left
// to the reader after a while, so that the program gets back to its work.
bool TtySerialLine::serve() {
  constexpr int reads_served = 16;
  bool delivered = false;
  for (int i = 0; i < reads_served; ++i) {
    if (!take_received(&delivered)) return delivered;
  }
  poke_reader();
  return delivered;
}

// One interrupt for the bytes of one read, as the UART's handler takes what its FIFO holds.
// Returns whether the handler got any.
bool TtySerialLine::deliver(const uint8_t* bytes, size_t count, uint64_t generation) {
  size_t i = 0;
  auto delivery = pc::UartRules::Delivery::delivered;
  interrupts_.disable();
  for (; i < count; ++i) {
    delivery = rules_.deliver(bytes[i], generation);
    if (delivery != pc::UartRules::Delivery::delivered) break;
  }
  interrupts_.enable();
  // Released (or released and hooked again) since the read, the rest is not for the handler
  // now hooked; with the gate shut, it waits for the gate.
  if (delivery == pc::UartRules::Delivery::held) {
    std::lock_guard lock(pending_mutex_);
    pending_.insert(pending_.begin(), bytes + i, bytes + count);
  }
  return i > 0;
}

std::unique_ptr<pc::SerialLine> open_tty_port(const std::string& path,
                                              pc::InterruptLock& interrupts,
                                              std::function<void()> wake, TtyOptions options,
                                              const ConsoleFiles& console) {
  auto say = [&](const std::string& why) {
    const std::string line = pc::port_line(options.label, path, why);
    if (options.say) {
      options.say(line);
    } else {
      pc::say_on_stderr(line);
    }
  };
  if (const std::string why = console_reason(path, console); !why.empty()) {
    say(why + ", not used as a serial port");
    return std::make_unique<AbsentLine>();
  }
  std::string error;
  TtyOptions kept = options;
  if (auto line = TtySerialLine::open(path, interrupts, std::move(wake), std::move(kept), &error)) {
    return line;
  }
  say(error);
  return std::make_unique<AbsentLine>();
}

}  // namespace host
