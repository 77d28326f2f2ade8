/*
 * Holds both ends of a pseudo-terminal and collects what a program writes on it. Reads go through
 * read_within(), which waits for one piece at most; the methods of Terminal repeat it and append
 * every piece to output.
 */
#include "tests/support/terminal.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace host_harness {

using namespace std::chrono_literals;

Terminal::Terminal() {
  char path[64];
  if (openpty(&master, &slave, path, nullptr, nullptr) == 0) name = path;
}

Terminal::~Terminal() {
  if (slave >= 0) close(slave);
  if (master >= 0) close(master);
}

namespace {

// Reads once what is there within the time; empty when nothing came.
std::string read_within(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  // A hang-up with nothing left to read also counts as empty.
  if (poll(&p, 1, static_cast<int>(timeout.count())) != 1 || !(p.revents & POLLIN)) return {};
  char buf[256];
  const ssize_t n = read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

bool Terminal::wait_for(const std::string& text, std::chrono::milliseconds deadline) {
  return wait_until(
      [&] {
        output += read_within(master, 50ms);
        // Searches everything collected so far, so text that came before this call matches too, as
        // does text split between two reads.
        return output.find(text) != std::string::npos;
      },
      deadline);
}

std::string Terminal::read_until_quiet(std::chrono::milliseconds quiet) {
  std::string got;
  // The quiet time starts anew after each piece, so steady output keeps this going.
  for (std::string part; !(part = read_within(master, quiet)).empty();) got += part;
  output += got;
  return got;
}

std::string read_next(int fd, std::chrono::milliseconds deadline) {
  std::string got = read_within(fd, deadline);
  if (!got.empty()) {
    for (std::string part; !(part = read_within(fd, 50ms)).empty();) got += part;
  }
  return got;
}

std::string Terminal::read_next(std::chrono::milliseconds deadline) {
  // Qualified, because the member of the same name hides the free function.
  std::string got = host_harness::read_next(master, deadline);
  output += got;
  return got;
}

termios Terminal::settings() const {
  termios tio{};
  tcgetattr(slave, &tio);
  return tio;
}

bool Terminal::set_unusual_settings() const {
  termios tio{};
  if (tcgetattr(slave, &tio) != 0) return false;
  cfsetispeed(&tio, B4800);
  cfsetospeed(&tio, B4800);
  // The character size is a field of several bits, so it is cleared before CS7 is put in.
  tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
  return tcsetattr(slave, TCSANOW, &tio) == 0;
}

}  // namespace host_harness
