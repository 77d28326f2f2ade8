/*
 * Turns a device description into a kernel input device through libevdev and uinput, then writes
 * frames of events to it. UinputDevices::create opens the uinput node, fills a libevdev template
 * from the description and passes template, uinput handle and descriptor to a UinputDevice, which
 * owns them from then on. Failures to open or create come back in an error string; a failed write
 * is reported later through the callback, or on stderr when none was given.
 */
#include "host/input/uinput_devices.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/stderr_line.h"

namespace host {

// The program's names for the kernel's numbers.
static_assert(pc::ev_syn == EV_SYN && pc::ev_key == EV_KEY && pc::ev_rel == EV_REL &&
              pc::ev_abs == EV_ABS);
// Types and codes are passed to libevdev unconverted, so a mismatch has to stop the build; at run
// time it would send the wrong event.
static_assert(pc::syn_report == SYN_REPORT && pc::btn_left == BTN_LEFT &&
              pc::btn_right == BTN_RIGHT && pc::btn_touch == BTN_TOUCH);
static_assert(pc::rel_x == REL_X && pc::rel_y == REL_Y && pc::abs_x == ABS_X &&
              pc::abs_y == ABS_Y && pc::abs_mt_slot == ABS_MT_SLOT &&
              pc::abs_mt_position_x == ABS_MT_POSITION_X &&
              pc::abs_mt_position_y == ABS_MT_POSITION_Y &&
              pc::abs_mt_tracking_id == ABS_MT_TRACKING_ID);
static_assert(pc::input_prop_pointer == INPUT_PROP_POINTER &&
              pc::input_prop_direct == INPUT_PROP_DIRECT && pc::bus_rs232 == BUS_RS232);

namespace {

// Copying is deleted because two destructors would release the same handle, descriptor and
// template.
class UinputDevice : public pc::InputDevice {
 public:
  UinputDevice(libevdev* dev, libevdev_uinput* uidev, int fd, std::string name,
               std::function<void(const std::string&)> say)
      : dev_(dev), uidev_(uidev), fd_(fd), name_(std::move(name)), say_(std::move(say)) {}
  // The order matters: the handle is destroyed while its descriptor is still open. libevdev leaves
  // closing a descriptor supplied by the caller to that caller, hence the separate close.
  ~UinputDevice() override {
    // The kernel removes the device, and with it every touch still down.
    libevdev_uinput_destroy(uidev_);
    ::close(fd_);
    libevdev_free(dev_);
  }
  UinputDevice(const UinputDevice&) = delete;
  UinputDevice& operator=(const UinputDevice&) = delete;

  // Stops at the first event that fails, so the events before it have already reached the kernel.
  // No SYN_REPORT is added here; the frame has to carry its own.
  bool send(std::span<const pc::InputEvent> frame, int64_t /*time_us*/) override {
    // The kernel stamps each event with its own clock as it takes it.
    for (const pc::InputEvent& e : frame) {
      const int err = libevdev_uinput_write_event(uidev_, e.type, e.code, e.value);
      if (err < 0) {
        if (!failed_) {
          failed_ = true;
          const std::string line = name_ + ": cannot send events: " + std::strerror(-err);
          if (say_)
            say_(line);
          else
            pc::say_on_stderr(line);
        }
        return false;
      }
    }
    // A frame that got through arms the message again: fail, fail, success, fail is reported
    // twice, not three times.
    failed_ = false;
    return true;
  }

  std::string node() const override {
    const char* node = libevdev_uinput_get_devnode(uidev_);
    // libevdev gives null when it could not find the event node, and a std::string must not be
    // built from null.
    return node != nullptr ? node : "";
  }

 private:
  libevdev* dev_;
  libevdev_uinput* uidev_;
  int fd_;
  std::string name_;
  std::function<void(const std::string&)> say_;
  bool failed_ = false;
};

}  // namespace

std::string uinput_open_error(const std::string& path, int error_code) {
  switch (error_code) {
    // ENOENT means there is no node; ENODEV and ENXIO mean a node with no driver behind it.
    // Loading the module is the answer to all three.
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return path +
             " is missing: load the uinput module (sudo modprobe uinput; to load it at every "
             "boot, put a line \"uinput\" in /etc/modules-load.d/uinput.conf)";
    case EACCES:
    case EPERM:
    case EROFS:
      return path +
             " is not writable by this user: run as root, or give a group write access to it "
             "with a udev rule (KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\") and join "
             "that group";
    default:
      return path + ": " + std::strerror(error_code);
  }
}

UinputDevices::UinputDevices(std::string path, std::function<void(const std::string&)> say)
    : path_(std::move(path)), say_(std::move(say)) {}

bool UinputDevices::available(std::string& error) const {
  // Opening the node creates no device, so this trial leaves nothing behind. create opens it
  // afresh and can still fail.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = uinput_open_error(path_, errno);
    return false;
  }
  ::close(fd);
  return true;
}

std::unique_ptr<pc::InputDevice> UinputDevices::create(const pc::InputDescription& d,
                                                       std::string& error) {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = uinput_open_error(path_, errno);
    return nullptr;
  }
  libevdev* dev = libevdev_new();
  libevdev_set_name(dev, d.name.c_str());
  libevdev_set_id_bustype(dev, d.bus);
  libevdev_set_id_vendor(dev, d.vendor);
  libevdev_set_id_product(dev, d.product);
  libevdev_set_id_version(dev, d.version);
  for (uint16_t p : d.properties) libevdev_enable_property(dev, p);
  libevdev_enable_event_type(dev, EV_SYN);
  for (const pc::EventCode& c : d.codes) {
    libevdev_enable_event_type(dev, c.type);
    // No data goes with these codes. libevdev wants an input_absinfo for an EV_ABS code, so
    // absolute axes belong in d.axes.
    libevdev_enable_event_code(dev, c.type, c.code, nullptr);
  }
  if (!d.axes.empty()) libevdev_enable_event_type(dev, EV_ABS);
  for (const pc::AbsAxis& a : d.axes) {
    // Zeroed first, so the field not set below, value, starts at 0.
    input_absinfo info{};
    info.minimum = a.minimum;
    info.maximum = a.maximum;
    info.fuzz = a.fuzz;
    info.flat = a.flat;
    info.resolution = a.resolution;
    libevdev_enable_event_code(dev, EV_ABS, a.code, &info);
  }
  libevdev_uinput* uidev = nullptr;
  // On failure there is no uinput handle to destroy, just the template and the descriptor to
  // release.
  const int err = libevdev_uinput_create_from_device(dev, fd, &uidev);
  if (err < 0) {
    error = path_ + ": the kernel did not make the device: " + std::strerror(-err);
    libevdev_free(dev);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<UinputDevice>(dev, uidev, fd, d.name, say_);
}

}  // namespace host
