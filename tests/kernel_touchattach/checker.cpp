// Inside the virtual machine: finds touchattach's device under /dev/input, checks what it
// says of itself (name, bus, properties, axes, ranges, resolutions), has the far end play a
// stroke, and reads the stroke's events as the kernel delivers them; then compares them with
// touchattach's own evemu recording. Ends with one line "VERDICT: PASS" or "VERDICT: FAIL".
//
// Built with libinput, it also opens the device through libinput's path backend, once udevd
// has classified it, and checks the panel's size in millimetres that libinput reports and the
// stroke's touches as libinput delivers them.
//
// Then a second touch, held, and touchattach told to end (SIGTERM): its release must come
// through before the device goes.
//
// With --replayed, afterwards: finds the device evemu-device made of the recording, checks its
// description as above, says it is ready in READY_FILE (the node), and reads the frames that
// evemu-play plays: they must be the recording's. Ends with "REPLAY: PASS" or "REPLAY: FAIL".
//
//   checker FAR_END_PID TOUCHATTACH_PID RECORDING
//   checker --replayed RECORDING READY_FILE
#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#ifdef CHECK_LIBINPUT
#include <libinput.h>
#endif
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int problems = 0;

void check(bool ok, const std::string& what) {
  std::printf("CHECK %s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (!ok) ++problems;
}

std::string name_of(unsigned type, unsigned code) {
  if (type == EV_KEY && code == BTN_TOUCH) return "BTN_TOUCH";
  if (type == EV_REL && code == REL_X) return "REL_X";
  if (type == EV_REL && code == REL_Y) return "REL_Y";
  if (type == EV_ABS) {
    switch (code) {
      case ABS_X:
        return "X";
      case ABS_Y:
        return "Y";
      case ABS_MT_POSITION_X:
        return "MT_X";
      case ABS_MT_POSITION_Y:
        return "MT_Y";
      case ABS_MT_TRACKING_ID:
        return "MT_TRACKING_ID";
      case ABS_MT_SLOT:
        return "MT_SLOT";
    }
  }
  return std::to_string(type) + "/" + std::to_string(code);
}

// The device of this name, once it is made.
libevdev* find_device(std::string& node, const std::string& wanted = "touchbench touch screen") {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (DIR* dir = opendir("/dev/input")) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("event", 0) != 0) continue;
        const std::string path = "/dev/input/" + name;
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        libevdev* dev = nullptr;
        if (libevdev_new_from_fd(fd, &dev) == 0 && libevdev_get_name(dev) == wanted) {
          closedir(dir);
          node = path;
          return dev;
        }
        if (dev != nullptr) libevdev_free(dev);
        close(fd);
      }
      closedir(dir);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

void check_axis(libevdev* dev, unsigned code, int maximum, int resolution) {
  const input_absinfo* a = libevdev_get_abs_info(dev, code);
  const std::string axis = name_of(EV_ABS, code);
  check(a != nullptr, axis + " is there");
  if (a == nullptr) return;
  check(a->minimum == 0 && a->maximum == maximum, axis + " from 0 to " + std::to_string(maximum) +
                                                      " (is " + std::to_string(a->minimum) +
                                                      " to " + std::to_string(a->maximum) + ")");
  check(a->resolution == resolution, axis + " resolution " + std::to_string(resolution) + " (is " +
                                         std::to_string(a->resolution) + ")");
}

// The frames of the events read, as "MT_X 356, X 356" each, until done(frames) (or until the
// device goes away).
template <class Done>
std::vector<std::string> read_frames_until(libevdev* dev, Done done) {
  std::vector<std::string> frames;
  std::string frame;
  const int fd = libevdev_get_fd(dev);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) {
      check(false, "events came within 60 s");
      return frames;
    }
    input_event ev{};
    int rc = 0;
    while ((rc = libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL, &ev)) == 0) {
      if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
        frames.push_back(frame);
        frame.clear();
        if (done(frames)) return frames;
        continue;
      }
      if (!frame.empty()) frame += ", ";
      frame += name_of(ev.type, ev.code) + " " + std::to_string(ev.value);
    }
    if (rc != -EAGAIN) return frames;  // the device is gone
  }
}

// ... up to and including the first frame that holds `last`.
std::vector<std::string> read_frames(libevdev* dev, const std::string& last) {
  return read_frames_until(dev, [&](const std::vector<std::string>& frames) {
    return frames.back().find(last) != std::string::npos;
  });
}

// The same from touchattach's recording: its E: lines.
std::vector<std::string> recorded_frames(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> frames;
  std::string line, frame;
  while (std::getline(in, line)) {
    unsigned type = 0, code = 0;
    int value = 0;
    double time = 0;
    if (std::sscanf(line.c_str(), "E: %lf %x %x %d", &time, &type, &code, &value) != 4) continue;
    if (type == EV_SYN && code == SYN_REPORT) {
      frames.push_back(frame);
      frame.clear();
      continue;
    }
    if (!frame.empty()) frame += ", ";
    frame += name_of(type, code) + " " + std::to_string(value);
  }
  return frames;
}

#ifdef CHECK_LIBINPUT
// libinput's view of the device: its path backend on the node alone.
class LibinputView {
 public:
  explicit LibinputView(const std::string& node) {
    static const libinput_interface files = {
        [](const char* path, int flags, void*) {
          const int fd = open(path, flags | O_CLOEXEC);
          return fd < 0 ? -errno : fd;
        },
        [](int fd, void*) { close(fd); },
    };
    li_ = libinput_path_create_context(&files, nullptr);
    if (li_ == nullptr) return;
    libinput_log_set_handler(li_, log);
    libinput_log_set_priority(li_, LIBINPUT_LOG_PRIORITY_ERROR);
    // libinput takes only what udev has tagged as an input device, and udevd tags it a
    // moment after the node appears: asked again until then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((device_ = libinput_path_add_device(li_, node.c_str())) == nullptr &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (device_ != nullptr) libinput_device_ref(device_);
  }
  ~LibinputView() {
    if (device_ != nullptr) libinput_device_unref(device_);
    if (li_ != nullptr) libinput_unref(li_);
  }
  LibinputView(const LibinputView&) = delete;
  LibinputView& operator=(const LibinputView&) = delete;

  libinput_device* device() const { return device_; }

  // The touches libinput has made of the events so far, as "down 89.00/38.25 mm 356/306" each
  // (millimetres, then the position on a 1024 by 1024 screen), and its pointer motions, as
  // "pointer -1/0" (unaccelerated).
  std::vector<std::string> events() {
    std::vector<std::string> said;
    libinput_dispatch(li_);
    while (libinput_event* event = libinput_get_event(li_)) {
      const libinput_event_type type = libinput_event_get_type(event);
      const char* kind = type == LIBINPUT_EVENT_TOUCH_DOWN     ? "down"
                         : type == LIBINPUT_EVENT_TOUCH_MOTION ? "motion"
                         : type == LIBINPUT_EVENT_TOUCH_UP     ? "up"
                                                               : nullptr;
      if (type == LIBINPUT_EVENT_POINTER_MOTION) {
        libinput_event_pointer* motion = libinput_event_get_pointer_event(event);
        char line[80];
        std::snprintf(line, sizeof line, "pointer %.0f/%.0f",
                      libinput_event_pointer_get_dx_unaccelerated(motion),
                      libinput_event_pointer_get_dy_unaccelerated(motion));
        said.emplace_back(line);
      } else if (kind != nullptr) {
        libinput_event_touch* touch = libinput_event_get_touch_event(event);
        char line[120];
        if (type == LIBINPUT_EVENT_TOUCH_UP) {
          std::snprintf(line, sizeof line, "up");
        } else {
          std::snprintf(line, sizeof line, "%s %.2f/%.2f mm %.0f/%.0f", kind,
                        libinput_event_touch_get_x(touch), libinput_event_touch_get_y(touch),
                        libinput_event_touch_get_x_transformed(touch, 1024),
                        libinput_event_touch_get_y_transformed(touch, 1024));
        }
        said.emplace_back(line);
      }
      libinput_event_destroy(event);
    }
    return said;
  }

 private:
  static void log(libinput*, libinput_log_priority, const char* format, va_list args) {
    std::printf("libinput: ");
    std::vprintf(format, args);
  }

  libinput* li_ = nullptr;
  libinput_device* device_ = nullptr;
};
#endif

// What the device says of itself: the name it was found by, and the rest.
void check_description(libevdev* dev) {
  check(libevdev_get_id_bustype(dev) == BUS_RS232, "bus RS232");
  check(libevdev_has_property(dev, INPUT_PROP_DIRECT), "INPUT_PROP_DIRECT");
  check(!libevdev_has_property(dev, INPUT_PROP_POINTER), "not INPUT_PROP_POINTER");
  check(libevdev_has_event_code(dev, EV_KEY, BTN_TOUCH), "BTN_TOUCH");
  check(!libevdev_has_event_type(dev, EV_REL), "no relative axes on the touch screen");
  // The controller's 1024 units spread over 1217 at 4 a millimetre and 1141 at 5: 304 by 228 mm.
  check_axis(dev, ABS_X, 1216, 4);
  check_axis(dev, ABS_Y, 1140, 5);
  check_axis(dev, ABS_MT_POSITION_X, 1216, 4);
  check_axis(dev, ABS_MT_POSITION_Y, 1140, 5);
  check_axis(dev, ABS_MT_SLOT, 0, 0);
  check_axis(dev, ABS_MT_TRACKING_ID, 65535, 0);
  check(libevdev_get_num_slots(dev) == 1, "one slot");
}

// touchattach's recording made a device again by evemu-device and played into it by
// evemu-play: the same description, and the recorded frames through the kernel.
int check_replay(const std::string& recording, const std::string& ready) {
  std::string node;
  libevdev* dev = find_device(node);
  check(dev != nullptr, "evemu-device made a device of the recording");
  if (dev == nullptr) {
    std::printf("REPLAY: FAIL\n");
    return 1;
  }
  check_description(dev);
  const std::vector<std::string> recorded = recorded_frames(recording);
  std::ofstream(ready) << node << "\n";
  const std::vector<std::string> got = read_frames_until(
      dev,
      [&](const std::vector<std::string>& frames) { return frames.size() >= recorded.size(); });
  check(!recorded.empty() && got == recorded,
        "evemu-play replays the recording's " + std::to_string(recorded.size()) + " frames (read " +
            std::to_string(got.size()) + ")");
  libevdev_free(dev);
  std::printf("REPLAY: %s\n", problems == 0 ? "PASS" : "FAIL");
  return problems == 0 ? 0 : 1;
}

// Relative reports: a pointer device of its own, made at the first, which udev and libinput
// take for a mouse.
void check_pointer(pid_t far_end, const std::string& recording) {
  kill(far_end, SIGUSR1);
  std::string node;
  libevdev* pointer = find_device(node, "touchbench touch screen pointer");
  check(pointer != nullptr, "the first relative report made the pointer device");
  if (pointer == nullptr) return;
  check(libevdev_has_event_code(pointer, EV_REL, REL_X) &&
            libevdev_has_event_code(pointer, EV_REL, REL_Y) &&
            libevdev_has_event_code(pointer, EV_KEY, BTN_LEFT) &&
            !libevdev_has_event_type(pointer, EV_ABS) &&
            !libevdev_has_property(pointer, INPUT_PROP_DIRECT),
        "the pointer: REL_X, REL_Y and BTN_LEFT, no absolute axis, not direct");
#ifdef CHECK_LIBINPUT
  LibinputView libinput(node);
  check(libinput.device() != nullptr &&
            libinput_device_has_capability(libinput.device(), LIBINPUT_DEVICE_CAP_POINTER) &&
            !libinput_device_has_capability(libinput.device(), LIBINPUT_DEVICE_CAP_TOUCH),
        "libinput takes the pointer device for a pointer");
#endif
  kill(far_end, SIGUSR1);
  std::vector<std::string> got = read_frames(pointer, "REL_Y 127");
  // The first move came with the device, before it could be opened, or just after.
  if (!got.empty() && got.front() == "REL_X 5, REL_Y -3") got.erase(got.begin());
  std::ostringstream said;
  for (const std::string& f : got) said << "\n  " << f;
  check(got == std::vector<std::string>{"REL_X -1", "REL_Y 127"},
        "the relative moves through the kernel:" + said.str());
#ifdef CHECK_LIBINPUT
  if (libinput.device() != nullptr) {
    const std::vector<std::string> moves = libinput.events();
    std::ostringstream seen;
    for (const std::string& m : moves) seen << "\n  " << m;
    check(moves == std::vector<std::string>{"pointer -1/0", "pointer 0/127"},
          "libinput's pointer motions:" + seen.str());
  }
#endif
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  check(recorded_frames(recording) ==
            std::vector<std::string>{"REL_X 5, REL_Y -3", "REL_X -1", "REL_Y 127"},
        "touchattach's pointer recording holds every move");
  libevdev_free(pointer);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 4 && std::string(argv[1]) == "--replayed") return check_replay(argv[2], argv[3]);
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: checker FAR_END_PID TOUCHATTACH_PID RECORDING\n"
                 "       checker --replayed RECORDING READY_FILE\n");
    return 2;
  }
  std::string node;
  libevdev* dev = find_device(node);
  check(dev != nullptr, "touchattach's device appeared under /dev/input");
  if (dev == nullptr) {
    std::printf("VERDICT: FAIL\n");
    return 1;
  }
  std::printf("device %s\n", node.c_str());
  check_description(dev);

#ifdef CHECK_LIBINPUT
  LibinputView libinput(node);
  check(libinput.device() != nullptr, "libinput takes the device (udev tagged it)");
  if (libinput.device() != nullptr) {
    check(libinput_device_has_capability(libinput.device(), LIBINPUT_DEVICE_CAP_TOUCH) &&
              !libinput_device_has_capability(libinput.device(), LIBINPUT_DEVICE_CAP_POINTER),
          "libinput takes it for a touch screen, not a pointer");
    double width = 0, height = 0;
    const bool sized = libinput_device_get_size(libinput.device(), &width, &height) == 0;
    // libinput measures an axis from its minimum to its maximum: the panel's 304 by 228 mm,
    // within 0.5 %.
    char size[80];
    std::snprintf(size, sizeof size, "%.2f x %.2f mm", width, height);
    check(sized && std::abs(width - 304) <= 0.005 * 304 && std::abs(height - 228) <= 0.005 * 228,
          std::string("libinput's size of the panel 304 x 228 mm within 0.5 % (is ") +
              (sized ? size : "none") + ")");
  }
#else
  std::printf("CHECK skipped: libinput (the checker was built without libinput-dev)\n");
#endif

  // The far end plays its stroke; the kernel delivers it.
  const pid_t far_end = static_cast<pid_t>(std::atoi(argv[1]));
  const pid_t touchattach = static_cast<pid_t>(std::atoi(argv[2]));
  kill(far_end, SIGUSR1);
  const std::vector<std::string> got = read_frames(dev, "BTN_TOUCH 0");
  // Raw (100,100) (200,100) (300,150) (300,150) (400,300), then the release, through the
  // calibration 0.5 0 0.25 0 0.5 0.25: (356,306) (406,331) (456,406) in the controller's units,
  // spread over the axes (1216 / 1023 and 1140 / 1023 of them); the first sample passed over,
  // the repeated one sends nothing.
  const std::vector<std::string> expected = {
      "MT_TRACKING_ID 0, MT_X 423, MT_Y 341, BTN_TOUCH 1, X 423, Y 341",
      "MT_X 483, MT_Y 369, X 483, Y 369",
      "MT_X 542, MT_Y 452, X 542, Y 452",
      "MT_TRACKING_ID -1, BTN_TOUCH 0",
  };
  std::ostringstream said;
  for (const std::string& f : got) said << "\n  " << f;
  check(got == expected, "the stroke's frames through the kernel, calibrated:" + said.str());

#ifdef CHECK_LIBINPUT
  if (libinput.device() != nullptr) {
    // The same touches in millimetres (4 and 5 units a millimetre), and on a screen of 1024 by
    // 1024 pixels where the controller's own units would have put them.
    const std::vector<std::string> touches = libinput.events();
    std::ostringstream seen;
    for (const std::string& t : touches) seen << "\n  " << t;
    check(touches == std::vector<std::string>{"down 105.75/68.20 mm 356/306",
                                              "motion 120.75/73.80 mm 406/331",
                                              "motion 135.50/90.40 mm 456/406", "up"},
          "libinput's touches, calibrated:" + seen.str());
  }
#endif

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  check(recorded_frames(argv[3]) == got, "touchattach's recording holds the same frames");

  check_pointer(far_end, std::string(argv[3]) + ".pointer");

  // A touch held while touchattach is told to end.
  kill(far_end, SIGUSR1);
  const std::vector<std::string> down = read_frames(dev, "BTN_TOUCH 1");
  check(!down.empty() && down.back().find("MT_TRACKING_ID 1,") == 0,
        "a second touch, with the next tracking id");
  kill(touchattach, SIGTERM);
  const std::vector<std::string> end = read_frames(dev, "BTN_TOUCH 0");
  check(!end.empty() && end.back() == "MT_TRACKING_ID -1, BTN_TOUCH 0",
        "touchattach's end releases the touch held: " + (end.empty() ? "nothing" : end.back()));

  std::printf("VERDICT: %s\n", problems == 0 ? "PASS" : "FAIL");
  libevdev_free(dev);
  return problems == 0 ? 0 : 1;
}
