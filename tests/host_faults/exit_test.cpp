// The ways out that do not go through a key: SIGINT, SIGTERM, the window's close button, and
// the window taken away (destroyed by another program, or its X connection killed). touchtest
// ends through its normal way out each time: status 0, the window gone, the port
// released with the settings it had, the terminal it was started from as it was, also when
// the signal comes while a key is read on that terminal (which is raw meanwhile). mousedet
// interrupted in the middle of its probe puts both ports back as it found them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "host/serial/pty_far_end.h"
#include "tests/support/far_end.h"
#include "tests/support/host_test.h"
#include "tests/support/program.h"
#include "tests/support/terminal.h"

// Last: Xlib's macros (None, Status, ...) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace host_faults {
namespace {

namespace fs = std::filesystem;
using namespace host_harness;
using namespace std::chrono_literals;
using HostFaults = HostTest;

void expect_same_settings(const termios& after, const termios& before, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

// What the window manager sends when the close button is pressed.
bool press_close_button(const std::string& display, const std::string& window) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(x, event.xclient.window, False, NoEventMask, &event) != 0;
  XCloseDisplay(x);
  return sent;
}

enum class Way {
  sigint,
  sigterm,
  sighup,
  sigquit,
  close_button,
  window_destroyed,
  connection_killed
};

struct ExitCase {
  const char* name;
  Way way;
  bool at_prompt;  // no ts.def: the request comes while the terminal waits for a key
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

class TouchtestEnds : public HostTest, public testing::WithParamInterface<ExitCase> {};

TEST_P(TouchtestEnds, ThroughItsNormalWayOut) {
  const ExitCase& c = GetParam();
  Terminal terminal;
  ASSERT_FALSE(terminal.name.empty());
  const termios terminal_before = terminal.settings();
  FarEnd far;
  ASSERT_FALSE(far.slave().empty());
  termios port_before{};
  ASSERT_EQ(tcgetattr(far.master(), &port_before), 0);

  Options options;
  options.terminal = terminal.name;
  if (c.at_prompt) options.ts_def.reset();
  Program touchtest(TOUCHTEST, display(), {"PC_COM1=" + far.slave(), "PC_COM2="}, options);
  if (c.at_prompt) {
    ASSERT_TRUE(terminal.wait_for("ts.def is not found, press ENTER to continue"));
    // The message comes first, then the terminal goes raw for the key.
    ASSERT_TRUE(wait_until([&] { return (terminal.settings().c_lflag & (ICANON | ECHO)) == 0; }))
        << "raw while the key is read";
  } else {
    ASSERT_TRUE(touchtest.find_window());
    ASSERT_EQ(touchtest.wait_for_text(2, 2, "COM 1  Controller OK"), "COM 1  Controller OK");
  }

  switch (c.way) {
    case Way::sigint:
      kill(touchtest.pid(), SIGINT);
      break;
    case Way::sigterm:
      kill(touchtest.pid(), SIGTERM);
      break;
    case Way::sighup:
      kill(touchtest.pid(), SIGHUP);
      break;
    case Way::sigquit:
      kill(touchtest.pid(), SIGQUIT);
      break;
    case Way::close_button:
      ASSERT_TRUE(press_close_button(display(), touchtest.window().id()));
      break;
    case Way::window_destroyed:
      touchtest.x({"windowclose", touchtest.window().id()});
      break;
    case Way::connection_killed:
      touchtest.x({"windowkill", touchtest.window().id()});
      break;
  }
  const pid_t pid = touchtest.pid();
  EXPECT_EQ(touchtest.wait_exit(), 0);
  EXPECT_EQ(touchtest.x({"search", "--pid", std::to_string(pid)}), "") << "the window is gone";
  const bool taken_away = c.way == Way::window_destroyed || c.way == Way::connection_killed;
  EXPECT_EQ(touchtest.stderr_text(), taken_away ? "touchtest: the window is gone; ending\n" : "");

  // The port is free again, with the settings it had before.
  const int port = open(far.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(flock(port, LOCK_EX | LOCK_NB), 0) << "still locked";
  close(port);
  termios port_after{};
  ASSERT_EQ(tcgetattr(far.master(), &port_after), 0);
  port_before.c_cflag &= ~HUPCL;  // dropped on purpose: a close must not lower DTR and RTS
  expect_same_settings(port_after, port_before, "the port");
  expect_same_settings(terminal.settings(), terminal_before, "the terminal");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TouchtestEnds,
    testing::Values(ExitCase{"Sigint", Way::sigint, false},
                    ExitCase{"Sigterm", Way::sigterm, false},
                    ExitCase{"Sighup", Way::sighup, false},
                    ExitCase{"Sigquit", Way::sigquit, false},
                    ExitCase{"CloseButton", Way::close_button, false},
                    ExitCase{"WindowDestroyed", Way::window_destroyed, false},
                    ExitCase{"XConnectionKilled", Way::connection_killed, false},
                    ExitCase{"SigintWhileTheTerminalIsRaw", Way::sigint, true},
                    ExitCase{"SigtermWhileTheTerminalIsRaw", Way::sigterm, true},
                    ExitCase{"SighupWhileTheTerminalIsRaw", Way::sighup, true},
                    ExitCase{"SigquitWhileTheTerminalIsRaw", Way::sigquit, true}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// Two silent ports with settings of their own; the signal comes once the probe of COM1 has
// begun.
class MousedetInterrupted : public testing::TestWithParam<int> {};

TEST_P(MousedetInterrupted, LeavesBothPortsAsItFoundThem) {
  Terminal ports[2];
  termios before[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(ports[i].name.empty());
    ASSERT_TRUE(ports[i].set_unusual_settings());
    before[i] = ports[i].settings();
  }
  Terminal terminal;
  const termios terminal_before = terminal.settings();
  Options options;
  options.terminal = terminal.name;
  Program mousedet(MOUSEDET, "", {"PC_COM1=" + ports[0].name, "PC_COM2=" + ports[1].name}, options);
  ASSERT_TRUE(terminal.wait_for("Detecting...COM1"));
  kill(mousedet.pid(), GetParam());

  EXPECT_EQ(mousedet.wait_exit(), 1);
  terminal.read_until_quiet(100ms);  // what is left of its output
  EXPECT_EQ(terminal.output.find("No any mouse"), std::string::npos) << "the probe was cut short";
  EXPECT_EQ(mousedet.stderr_text(), "");
  for (int i = 0; i < 2; ++i)
    expect_same_settings(ports[i].settings(), before[i], ports[i].name.c_str());
  expect_same_settings(terminal.settings(), terminal_before, "the terminal");
}

INSTANTIATE_TEST_SUITE_P(Signals, MousedetInterrupted,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& info) {
                           std::string name = sigabbrev_np(info.param);  // "INT" becomes "Sigint"
                           for (char& c : name) c = static_cast<char>(std::tolower(c));
                           return "Sig" + name;
                         });

// A request to end while COM1 is being probed: the probe stops there, COM2 is never probed,
// and the program ends through its way out.
TEST_F(HostFaults, SigtermDuringTheProbeOfTwoSilentPortsEndsItThere) {
  FarEnd com1({.silent = true});
  FarEnd com2({.silent = true});
  ASSERT_FALSE(com1.slave().empty());
  ASSERT_FALSE(com2.slave().empty());
  Program touchtest(TOUCHTEST, display(), {"PC_COM1=" + com1.slave(), "PC_COM2=" + com2.slave()});
  ASSERT_TRUE(wait_until([&] { return com1.commands() == "IQR"; }));
  kill(touchtest.pid(), SIGTERM);
  EXPECT_EQ(touchtest.wait_exit(), 0);
  EXPECT_EQ(com2.commands(), "") << "COM2 was probed after the request to end";
  EXPECT_EQ(touchtest.stderr_text(), "");
}

// A mouse that sends its identification byte every 10 ms, so that a probe hears it whenever
// it listens (a pseudo-terminal has no modem lines to power a mouse up with).
class ChattyMouse : public devices::Device {
 public:
  void connect(devices::Wire& wire) override {
    Device::connect(wire);
    send_next();
  }

 private:
  void send_next() {
    wire_->send(0xCD);
    wire_->call_at(wire_->now() + 10ms, [this] { send_next(); });
  }
};

// mousedet whose reader has gone away (mousedet | head -2): the broken pipe does not kill it;
// it finds the mouse on COM1, its message is lost quietly, and the port is put back.
TEST(MousedetOutput, AClosedPipeStillLeavesThePortAsItFoundIt) {
  ChattyMouse mouse;
  host::PtyFarEnd far(mouse);
  ASSERT_FALSE(far.slave().empty());
  const int port = open(far.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(port, 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(port, &tio), 0);
  cfsetispeed(&tio, B4800);
  cfsetospeed(&tio, B4800);
  ASSERT_EQ(tcsetattr(port, TCSANOW, &tio), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(port, &before), 0);

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  close(out[0]);  // the reader is gone: every write gets EPIPE
  Options options;
  options.stdout_fd = out[1];
  Program mousedet(MOUSEDET, "", {"PC_COM1=" + far.slave(), "PC_COM2="}, options);
  close(out[1]);
  EXPECT_EQ(mousedet.wait_exit(), 0) << "a mouse was found, and SIGPIPE did not end it";
  EXPECT_EQ(mousedet.stderr_text(), "");
  termios after{};
  ASSERT_EQ(tcgetattr(port, &after), 0);
  expect_same_settings(after, before, "COM1");
  close(port);
}

}  // namespace
}  // namespace host_faults
