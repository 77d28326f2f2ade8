#include "host/program/host_console.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/stderr_line.h"

namespace host {
namespace {

// What ended a wait in the console's wait set, besides the lines.
constexpr uint32_t wake_tag = 1;
constexpr uint32_t stdin_tag = 2;

// Is this process in the background of its controlling terminal (started with &, or put there
// with bg)? From there a change of the terminal's settings stops the whole process group with
// SIGTTOU, and the shell says "Stopped (tty output)". A terminal that is not the controlling
// one has no foreground (tcgetpgrp fails) and no such rule.
bool in_background() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground >= 0 && foreground != getpgrp();
}

// Sets the terminal's settings, never from the background. SIGTTOU is held back meanwhile, so
// that a job control change between the look and the call cannot stop the process either.
bool set_terminal(const termios& settings) {
  sigset_t ttou;
  sigset_t before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &before);
  const bool set = !in_background() && tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return set;
}

// Do two sets of terminal settings differ in anything a program sets?
bool differ(const termios& a, const termios& b) {
  return a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
         a.c_lflag != b.c_lflag || std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0;
}

// The terminal in raw mode for the life of the object, then exactly as it was.
class RawTerminal {
 public:
  // changed becomes true once the terminal was made raw.
  RawTerminal(bool is_tty, bool& changed) {
    if (!is_tty || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    // No line editing, no echo, no signals from the keyboard (Ctrl+C is the byte 03h), Enter
    // as CR and Ctrl+S / Ctrl+Q as bytes, as a PC keyboard gives them.
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = set_terminal(raw);
    if (active_) changed = true;
  }
  ~RawTerminal() {
    if (active_) set_terminal(saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

HostConsole::HostConsole(pc::VideoAdapter& video, Screen& window,
                         const std::atomic<bool>& signalled)
    : video_(video), window_(window), signalled_(signalled) {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  waits_in_set_ = wait_.add(wake_fd_, wake_tag);
  stdin_tty_ = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &found_) == 0;
}

HostConsole::~HostConsole() {
  // The terminal as it was found, if anything left it otherwise: put back only when it was
  // changed, and never from the background.
  termios now{};
  if (changed_terminal_ && tcgetattr(STDIN_FILENO, &now) == 0 && differ(now, found_))
    set_terminal(found_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void HostConsole::wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void HostConsole::drain_wake() {
  uint64_t count;
  [[maybe_unused]] ssize_t got = ::read(wake_fd_, &count, sizeof count);
}

bool HostConsole::quit_requested() {
  // The end of standard input ends only what reads it: once the window is open, keys come
  // from the window. A graphics mode whose window has not been opened yet opens it now, so
  // that the answer does not depend on whether anything has pumped the window since.
  if (input_quit_ && video_.graphics() && !window_.is_open()) window_.pump();
  return signalled_.load() || window_.close_requested() || (input_quit_ && !window_.is_open());
}

bool HostConsole::key_ready() {
  return window_.key_waiting() || !typed_.empty();
}

int HostConsole::take_key() {
  if (window_.key_waiting()) return window_.take_key();
  const uint8_t byte = typed_.front();
  typed_.pop_front();
  if (stdin_ended_ && typed_.empty()) input_quit_ = true;
  return byte;
}

void HostConsole::drop_typed_keys() {
  window_.pump();
  while (window_.key_waiting()) window_.take_key();
  // The Enter that stands for the end of standard input goes too: what drops keys gives its
  // own, and an Enter left waiting would end every idle at once.
  typed_.clear();
}

bool HostConsole::key_waiting() {
  end_line_left_open();
  window_.pump();
  if (quit_requested() || key_ready()) return true;
  if (!window_.is_open()) read_stdin(0, true);
  return quit_requested() || key_ready();
}

// A prompt the program wrote in text mode ("ts.def is not found, press ENTER to continue") is
// answered without echo, and on the PC the graphics mode that follows it wiped it away. On the
// host the terminal keeps it: its line is ended once the program is in a graphics mode, so that
// what is said next (a line on stderr, the shell's prompt at the end) starts a line of its own.
void HostConsole::end_line_left_open() {
  if (!line_open_ || !video_.graphics()) return;
  line_open_ = false;
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int HostConsole::read_key() {
  end_line_left_open();
  for (;;) {
    window_.pump();
    if (quit_requested()) return pc::key_quit;
    if (key_ready()) return take_key();
    // A signal cannot post a window event: the wait is short so that a quit is seen soon.
    if (window_.is_open())
      window_.wait(50);
    else
      read_stdin(-1, false);
  }
}

int HostConsole::read_key_echo() {
  const int key = read_key();
  if (key == pc::key_quit) return key;
  const char ch = static_cast<char>(key);
  // On the terminal a NUL (the first byte of an extended key) shows nothing anyway.
  if (video_.graphics() || ch != '\0') write(std::string_view(&ch, 1));
  return key;
}

void HostConsole::write(std::string_view text) {
  end_line_left_open();
  if (video_.graphics()) {
    // Into the adapter memory only. The frame is presented when the program next polls or
    // waits, so that a frame never shows what was drawn just before this text without it
    // (a trace without its coordinates, a refresh later).
    video_.teletype(text);
    return;
  }
  window_.pump();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (!text.empty()) line_open_ = text.back() != '\n';
}

void HostConsole::idle(uint32_t timeout_ms) {
  end_line_left_open();
  window_.pump();
  if (quit_requested() || key_ready()) return;
  if (window_.is_open())
    window_.wait(timeout_ms);
  else
    read_stdin(static_cast<int>(std::min<uint32_t>(timeout_ms, 1u << 30)), true);
}

void HostConsole::report(std::string_view line) {
  end_line_left_open();
  pc::say_on_stderr(line);
}

namespace {

// The next byte on stdin if one comes within timeout_ms, else -1.
int next_stdin_byte(int timeout_ms) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, timeout_ms) != 1 || (in.revents & POLLIN) == 0) return -1;
  uint8_t byte;
  ssize_t got;
  do {
    got = ::read(STDIN_FILENO, &byte, 1);
  } while (got < 0 && errno == EINTR);
  return got == 1 ? byte : -1;
}

// The bytes of a sequence whose first byte after Esc was lead, taken off the terminal:
// CSI (Esc [, parameters and intermediates up to a final byte 40h-7Eh) or SS3 (Esc O and one
// byte). The terminal sends a sequence at once; a byte that is late ends the wait.
void skip_escape_sequence(int lead) {
  constexpr int late_ms = 50;
  if (lead == 'O') {
    next_stdin_byte(late_ms);
    return;
  }
  for (int i = 0; i < 32; ++i) {
    const int byte = next_stdin_byte(late_ms);
    if (byte < 0x20 || byte > 0x3F) return;  // the final byte, or none
  }
}

}  // namespace

void HostConsole::queue_stdin_byte() {
  uint8_t byte;
  ssize_t got;
  do {
    got = ::read(STDIN_FILENO, &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) {
    // A Unix Enter is LF; the PC's is CR.
    typed_.push_back(byte == '\n' ? '\r' : byte);
    // A key that the terminal sends as an escape sequence (an arrow, a function key) is one
    // key, read whole: taken as Esc, the rest of it neither reaches the program as keys nor is
    // left on the terminal for the shell. Esc followed by another byte (Alt and a key) is both.
    if (byte == 0x1B && stdin_tty_) {
      const int lead = next_stdin_byte(10);
      if (lead == '[' || lead == 'O') {
        skip_escape_sequence(lead);
      } else if (lead >= 0) {
        typed_.push_back(lead == '\n' ? '\r' : static_cast<uint8_t>(lead));
      }
    }
    return;
  }
  if (got < 0 && errno == EAGAIN) return;
  // End of input (or a terminal that hung up): one Enter, then the program is asked to end.
  stdin_ended_ = true;
  typed_.push_back('\r');
}

// Puts stdin into the console's wait while it is read, and takes it out while it is not (a
// readable stdin would end every wait). Returns whether the wait can then be used: stdin that
// cannot be in an epoll set (a regular file, /dev/null) is polled instead, beside the wake-up
// descriptor alone, and the lines' own threads deliver meanwhile.
bool HostConsole::watch_stdin(bool read) {
  if (!waits_in_set_) return false;
  if (read == stdin_watched_) return true;
  if (!read) {
    wait_.remove(STDIN_FILENO);
    stdin_watched_ = false;
    return true;
  }
  if (stdin_pollable_) stdin_watched_ = wait_.add(STDIN_FILENO, stdin_tag);
  stdin_pollable_ = stdin_watched_;
  return stdin_watched_;
}

void HostConsole::read_stdin(int timeout_ms, bool stop_on_wake) {
  using Clock = std::chrono::steady_clock;
  // A program in the background leaves its terminal alone: touching it would stop the process
  // (SIGTTOU, SIGTTIN). It looks again now and then, for when it is brought to the foreground.
  const bool background = stdin_tty_ && in_background();
  if (background && (timeout_ms < 0 || timeout_ms > 200)) timeout_ms = 200;
  const bool use_stdin = reads_keys_ && !stdin_ended_ && !background;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const RawTerminal raw(stdin_tty_ && use_stdin, changed_terminal_);
  const bool in_set = watch_stdin(use_stdin);
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    bool key = false;
    bool woken = false;
    bool delivered = false;
    bool timed_out = false;
    if (in_set) {
      // Bytes that arrive meanwhile are delivered in there, before it returns.
      const uint32_t ready = wait_.wait(wait_ms);
      key = (ready & stdin_tag) != 0;
      woken = (ready & wake_tag) != 0;
      delivered = (ready & ProgramWait::delivered) != 0;
    } else {
      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      const nfds_t count = use_stdin ? 2 : 1;
      const int ready = poll(fds, count, wait_ms);
      if (ready < 0 && errno != EINTR) return;
      if (count == 2 && (fds[1].revents & POLLNVAL)) {
        stdin_ended_ = true;
        typed_.push_back('\r');
        return;
      }
      key = count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR));
      woken = (fds[0].revents & POLLIN) != 0;
      timed_out = ready == 0 && wait_ms >= 0;
    }
    if (key) {
      queue_stdin_byte();
      if (!typed_.empty()) return;
    }
    if (woken) {
      drain_wake();
      if (stop_on_wake) return;
    }
    // A line's bytes delivered in the wait end it as the line's wake-up would.
    if (delivered && stop_on_wake) return;
    if (quit_requested() || timed_out) return;
    if (timeout_ms >= 0 && Clock::now() >= deadline) return;
  }
}

}  // namespace host
