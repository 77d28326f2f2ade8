// touchreport over one hour and over ten hours of a session at full line speed: whole
// touchtest runs on the virtual PC in Linear mode whose controller never rests (a report every
// five character times at 9600 8N1, strokes of a hundred samples one after another), each
// recorded whole into a capture (about 3.5 million received bytes an hour, 76 MB). touchreport
// then analyses each file as a separate process, three times; its wall-clock time and peak
// resident memory are printed beside those of cat reading the same file, the floor of any
// reader, and the ten hours' peak as a multiple of the hour's.
//
//   bench_touchreport [DIRECTORY]   (default: a temporary directory, removed afterwards)
//
// The captures are made here, each time (about 4 s and 76 MB of disk an hour).

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/touch_controller.h"
#include "platform/capture/format.h"
#include "platform/capture/pc_events.h"
#include "platform/capture/recorder.h"
#include "sim/virtual_pc.h"
#include "touchtest/touchtest.h"

namespace {

using namespace std::chrono_literals;
using devices::TouchController;
using sim::Time;

// Records `hours` of a full line into path; 0 when it could not.
uint64_t record_hours(const std::string& path, int hours) {
  sim::VirtualPc vpc;
  vpc.set_time_limit(std::chrono::hours(hours + 1));
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  const Time report_time = 5 * Time{pc::line_settings_from_bios(pc::bios_9600_8n1).char_time_us()};
  const Time hour = std::chrono::hours(hours);
  const Time start = 3s;  // connected and in Linear mode by then
  uint32_t seed = 1;
  for (Time t = start; t < start + hour;) {
    std::vector<TouchController::Point> points;
    const uint16_t y = static_cast<uint16_t>(100 + (seed % 800));
    for (int i = 0; i < 100; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Now and then a sample off the line, so that some strokes fail.
      const int off = (seed >> 16) % 50 == 0 ? static_cast<int>((seed >> 8) % 30) : 0;
      points.push_back({static_cast<uint16_t>(100 + 8 * i), static_cast<uint16_t>(y + off)});
    }
    ctl.stroke_at(t, points, report_time);
    t += report_time * static_cast<int64_t>(points.size() + 1);
  }
  vpc.keyboard.type_at(2500ms, "/").type_at(start + hour + 1s, "\x1b");

  capture::Recorder recorder([&vpc] { return vpc.now().count(); });
  if (!recorder.open(path)) return 0;
  // The host's writer thread empties the recording every 50 ms; here a timer of the virtual
  // PC does, every second.
  for (Time t = 1s; t < start + hour + 2s; t += 1s)
    vpc.call_at(t, [&recorder] { recorder.flush(); });
  capture::record_start(recorder, "touchtest", "1.1", std::time(nullptr), vpc.video().adapter());
  capture::RecordedPc recorded(vpc.platform(), recorder);
  if (touchtest::run_touchtest(recorded.pc()) != 0 || recorder.lost() != 0) return 0;
  return 1;
}

// The bytes received in a capture file.
uint64_t received_in(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  capture::LineReader reader;
  capture::Event event;
  uint64_t received = 0;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string_view text(line);
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (reader.line(text, event) == capture::LineReader::Result::event &&
        event.kind == capture::Kind::rx)
      ++received;
  }
  std::fclose(file);
  return reader.error().empty() ? received : 0;
}

// Records in a child process, so that this one stays small: a child forked later for a
// measurement starts with this process's memory, which would count as its own.
bool record_apart(const std::string& path, int hours) {
  const std::filesystem::path target = std::filesystem::absolute(path);
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // touchtest reads ts.def from the current directory; without one it waits for a key.
    std::filesystem::current_path(target.parent_path());
    if (std::FILE* ts_def = std::fopen("ts.def", "w")) {
      std::fputs("  12  12\n", ts_def);
      std::fclose(ts_def);
    }
    ::_exit(record_hours(target.string(), hours) != 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

struct Measure {
  double seconds = 0;
  double peak_mb = 0;
  int status = -1;
};

// Runs argv with stdout on /dev/null; wall-clock time and the child's peak resident memory.
Measure measure(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);
  const auto begin = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(127);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  Measure m;
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  m.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

Measure best_of_three(const std::vector<std::string>& argv) {
  Measure best;
  for (int i = 0; i < 3; ++i) {
    const Measure m = measure(argv);
    if (i == 0 || m.seconds < best.seconds) best = m;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  bool temporary = false;
  if (argc > 1) {
    dir = argv[1];
  } else {
    std::string name =
        (std::filesystem::temp_directory_path() / "bench-touchreport-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) return 1;
    dir = name;
    temporary = true;
  }
  struct Run {
    Measure report, all, floor;
  };
  Run runs[2];
  const int hours[2] = {1, 10};
  bool fine = true;
  for (int k = 0; k < 2; ++k) {
    const std::string stem = (dir / ("hours-" + std::to_string(hours[k]))).string();
    const std::string capture = stem + ".txt";
    const auto made = std::chrono::steady_clock::now();
    const uint64_t received = record_apart(capture, hours[k]) ? received_in(capture) : 0;
    if (received == 0) {
      std::printf("bench_touchreport: %d h could not be recorded\n", hours[k]);
      return 1;
    }
    std::printf("capture of %2d h: %llu bytes received, a file of %.1f MB (recorded in %.1f s)\n",
                hours[k], static_cast<unsigned long long>(received),
                static_cast<double>(std::filesystem::file_size(capture)) / 1e6,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());
    Run& r = runs[k];
    r.report = best_of_three({TOUCHREPORT, capture});
    r.all = best_of_three({TOUCHREPORT, "--json", stem + ".json", "--pdf", stem + ".pdf", capture});
    r.floor = best_of_three({"/bin/cat", capture});
    std::printf("  touchreport CAPTURE:                %7.2f s, %4.0f MB peak (exit %d)\n",
                r.report.seconds, r.report.peak_mb, r.report.status);
    std::printf("  touchreport --json --pdf CAPTURE:   %7.2f s, %4.0f MB peak (exit %d)\n",
                r.all.seconds, r.all.peak_mb, r.all.status);
    std::printf("  cat CAPTURE (the floor):            %7.2f s, %4.0f MB peak\n", r.floor.seconds,
                r.floor.peak_mb);
    // Exit 1 (a stroke fails) is what these sessions should give.
    fine &= r.report.status == 1 && r.all.status == 1;
    // The ten hours' capture is let go before the next is made.
    if (temporary) std::filesystem::remove(capture);
  }
  std::printf("10 h against 1 h, peak resident: %.2fx for the table, %.2fx with --json --pdf\n",
              runs[1].report.peak_mb / runs[0].report.peak_mb,
              runs[1].all.peak_mb / runs[0].all.peak_mb);
  if (temporary) std::filesystem::remove_all(dir);
  return fine ? 0 : 1;
}
