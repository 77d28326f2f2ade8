#include "host/program/host_pc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/program/host_capture.h"
#include "host/program/host_clock.h"
#include "host/program/host_console.h"
#include "host/serial/absent_line.h"
#include "host/serial/interrupts.h"
#include "host/serial/port_table.h"
#include "platform/stderr_line.h"

namespace host {
namespace {

// The signals that end a program: each is a quit request, so that every ending puts the ports
// and the terminal back and gives the same exit status. SIGHUP comes when the terminal goes
// away, SIGQUIT from Ctrl+\ in a terminal that is not raw.
constexpr int quit_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t quit_signal_count = sizeof quit_signals / sizeof quit_signals[0];

// Set by the quit signals; the console turns it into a quit request. One per process, as the
// signals are.
std::atomic<bool> quit_signalled{false};
std::atomic<HostConsole*> signal_console{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free &&
                  std::atomic<HostConsole*>::is_always_lock_free,
              "the signal handler may use only lock-free atomics");

extern "C" void on_quit_signal(int) {
  const int saved_errno = errno;
  quit_signalled.store(true);
  if (HostConsole* console = signal_console.load()) console->wake();
  errno = saved_errno;
}

// The quit signals' handlers, and SIGPIPE ignored, from before the program reads any file (a
// large replay takes a while) until the rest of the PC is gone.
struct QuitSignals {
  QuitSignals() {
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < quit_signal_count; ++i)
      sigaction(quit_signals[i], &action, &old_actions[i]);
    // A reader that went away (mousedet | head -2) makes a write fail with EPIPE instead of
    // killing the program before it has put its ports back; the output is then lost quietly.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &old_sigpipe);
    // A file-size limit (ulimit -f) makes a write past it fail with EFBIG, which every writer
    // takes as a full disk, instead of killing the program with the ports raw and its files
    // cut. Kept for the rest of the process: its last files (a report) are written after the
    // PC is gone.
    sigaction(SIGXFSZ, &ignore, nullptr);
  }
  ~QuitSignals() {
    for (size_t i = 0; i < quit_signal_count; ++i)
      sigaction(quit_signals[i], &old_actions[i], nullptr);
    sigaction(SIGPIPE, &old_sigpipe, nullptr);
  }
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  struct sigaction old_actions[quit_signal_count] {};
  struct sigaction old_sigpipe {};
};

// Standard input, output and error that were closed when the program started are opened on
// /dev/null, so that no port or file the program opens later takes their place: a message
// meant for stderr must never go down a serial line.
struct StandardStreams {
  StandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        ::close(null);
      }
    }
  }
};

// The first line said about a port, kept for the window's title. The line's reader thread may
// say more later.
class FirstLine {
 public:
  void keep(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (line_.empty()) line_ = line;
  }
  std::string line() {
    std::lock_guard lock(mutex_);
    return line_;
  }

 private:
  std::mutex mutex_;
  std::string line_;
};

// Do two port entries name one device (the same file, after links)? Looked at, not opened.
bool same_device(const PortEntry& a, const PortEntry& b) {
  if (a.kind != PortEntry::Kind::device || b.kind != PortEntry::Kind::device) return false;
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.name.c_str(), &sa) == 0 && ::stat(b.name.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The adapter a session runs on: the recorded one in a replay of a capture that names it.
pc::Adapter adapter_of(const HostSettings& settings, const HostReplay* replay) {
  if (replay != nullptr && replay->adapter()) return *replay->adapter();
  return settings.adapter;
}

}  // namespace

struct HostPc::Impl {
  Impl(const HostSettings& settings, const ScreenMaker& make_screen)
      : replay(settings.replay.empty() ? nullptr : std::make_unique<HostReplay>(settings.replay)),
        video(adapter_of(settings, replay.get())),
        screen(make_screen ? make_screen(video, settings) : std::make_unique<NoScreen>()),
        window(*screen),
        clock(window, interrupts),
        console(video, window, quit_signalled),
        pc{{nullptr, nullptr}, interrupts, clock, console, video} {
    signal_console.store(&console);
    console.set_reads_keys(settings.reads_keys);

    // A program that shows a window and has no display says so before it touches a port; a
    // replay whose capture cannot be read has said why.
    const bool cannot_start = replay && !replay->ok();
    std::string why;
    if (!cannot_start && settings.needs_window) why = window.start_video();
    if (cannot_start || !why.empty()) {
      if (!why.empty()) pc::say_on_stderr("cannot open a window: " + why);
      started = false;
      for (int i = 0; i < 2; ++i) {
        lines[i] = std::make_unique<AbsentLine>();
        pc.com[i] = lines[i].get();
      }
      return;
    }

    // A received byte wakes a program that is idle in the window, or else on the terminal.
    auto wake = [this] {
      if (!window.wake()) console.wake();
    };
    // Where the program waits while its ports receive: in the window, or, for a program without
    // one, on the terminal. Either delivers itself what the lines bring meanwhile.
    ProgramWait* const program_wait =
        window.program_wait() ? window.program_wait() : console.program_wait();
    // A replay stands in for the ports of the table, the keyboard and ts.def.
    PortEntry com[2] = {settings.com[0], settings.com[1]};
    if (replay) {
      replay->start(console);
      for (int i = 0; i < 2; ++i) {
        com[i] = {PortEntry::Kind::none, ""};
        lines[i] = replay->open_port(i, interrupts, wake, program_wait);
        if (lines[i]->present()) com[i] = {PortEntry::Kind::replay, replay->path()};
      }
      program_console = &replay->console();
      pc.logbook = &replay->logbook();
    }
    if (!settings.capture.empty()) {
      // A capture never takes the place of a file that is being replayed.
      std::vector<std::string> replayed;
      for (const PortEntry& entry : settings.com)
        if (entry.kind == PortEntry::Kind::replay) replayed.push_back(entry.name);
      if (replay) replayed.push_back(replay->path());
      capture::PanelDetails details{settings.panel_size, settings.serial, settings.operator_name,
                                    settings.note};
      // A replay recorded again keeps what its capture said of the panel, each part that the
      // command line does not say anew.
      if (replay) {
        const capture::PanelDetails& recorded = replay->panel();
        for (const auto& [given, was] : {std::pair{&details.size, &recorded.size},
                                         std::pair{&details.serial, &recorded.serial},
                                         std::pair{&details.operator_name, &recorded.operator_name},
                                         std::pair{&details.note, &recorded.note}})
          if (given->empty()) *given = *was;
      }
      // What is said of the panel needs the events of a later version of the format.
      const int version = details.empty()
                              ? settings.capture_version
                              : std::max(settings.capture_version, capture::panel_format_version);
      capture = std::make_unique<HostCapture>(settings.capture, replayed, version);
      recorded_capture = settings.capture;
      // A capture refused (and said) gives way to the fallback, so that what is made from the
      // recording is of this session and never of a file that was there before.
      if (!capture->recording() && !settings.capture_fallback.empty()) {
        capture = std::make_unique<HostCapture>(settings.capture_fallback, replayed, version);
        recorded_capture = settings.capture_fallback;
      }
      if (!capture->recording()) recorded_capture.clear();
      // A console program's session has no screen, and its capture no video line.
      capture->start(settings.program.empty() ? program_invocation_short_name : settings.program,
                     settings.needs_window ? std::optional(video.adapter()) : std::nullopt);
      capture->panel(details);
      if (replay) capture->note("replay of " + replay->path());
      program_console = &capture->wrap(*program_console);
      pc.logbook = &capture->logbook(pc.logbook);
    }
    std::string failures[2];
    for (int i = 0; i < 2; ++i) {
      const PortEntry& entry = com[i];
      if (!replay) {
        auto said = std::make_shared<FirstLine>();
        auto say = [said](const std::string& line) {
          said->keep(line);
          pc::say_on_stderr(line);
        };
        // One device cannot be both ports: COM2 would find it held, by COM1.
        if (i == 1 && same_device(com[0], com[1])) {
          say(pc::port_line("COM2", entry.name, "the same device as COM1"));
          lines[i] = std::make_unique<AbsentLine>();
        } else {
          lines[i] = open_port(i, entry, interrupts, wake, say, quit_signal_received, program_wait);
        }
        if (!lines[i]->present()) failures[i] = said->line();
      }
      pc::SerialLine* line = lines[i].get();
      if (replay) line = &replay->wrap(i, *line);
      if (capture) line = &capture->wrap(i, *line, entry.name.empty() ? "none" : entry.name);
      pc.com[i] = line;
    }
    // A replay says so in the title, also when the capture holds no port.
    const bool replay_shown =
        com[0].kind == PortEntry::Kind::replay || com[1].kind == PortEntry::Kind::replay;
    pc::SerialLine* opened[2] = {lines[0].get(), lines[1].get()};
    window.ports_opened(
        std::string(program_invocation_short_name) + (replay && !replay_shown ? " (replay)" : ""),
        com, failures, opened);
    if (program_console != &console) {
      handed = std::make_unique<pc::Pc>(pc::Pc{{pc.com[0], pc.com[1]},
                                               interrupts,
                                               clock,
                                               *program_console,
                                               video,
                                               pc.files,
                                               pc.logbook});
    }
  }

  ~Impl() {
    window.ports_closing();
    // The reader threads end with their lines, before what they wake goes away, and before
    // the capture that records what they deliver.
    for (auto& line : lines) line.reset();
    capture.reset();
    replay.reset();
    signal_console.store(nullptr);
  }

  StandardStreams streams;             // first: before anything opens a file
  QuitSignals signals;                 // before any file is read
  std::unique_ptr<HostReplay> replay;  // --replay: read before the adapter is chosen
  HostInterruptLock interrupts;
  pc::VideoAdapter video;
  std::unique_ptr<Screen> screen;
  Screen& window;
  HostClock clock;
  HostConsole console;
  std::unique_ptr<HostCapture> capture;
  std::string recorded_capture;  // the file the capture records into, when it could be opened
  std::unique_ptr<pc::SerialLine> lines[2];
  pc::Console* program_console = &console;  // the console the program is handed
  pc::Pc pc;
  std::unique_ptr<pc::Pc> handed;  // pc with program_console, when that is not the console
  bool started = true;
};

bool quit_signal_received() {
  return quit_signalled.load();
}

HostPc::HostPc(const HostSettings& settings, const ScreenMaker& make_screen)
    : impl_(std::make_unique<Impl>(settings, make_screen)) {}

HostPc::~HostPc() = default;

bool HostPc::started() const {
  return impl_->started;
}

const std::string& HostPc::recorded_capture() const {
  return impl_->recorded_capture;
}

pc::Pc& HostPc::pc() {
  return impl_->handed ? *impl_->handed : impl_->pc;
}

}  // namespace host
