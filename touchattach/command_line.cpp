#include "touchattach/command_line.h"

#include <charconv>

#include "panel/millimetres.h"

namespace touchattach {

namespace {

// uinput takes a name of at most 79 bytes.
constexpr size_t name_limit = 79;
constexpr uint32_t release_after_limit_ms = 3'600'000;

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

bool has_control(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// Sets one option from its value; the reason when the value is not one.
std::string apply(CommandLine& c, const std::string& name, const std::string& value) {
  Options& o = c.options;
  if (name == "port") {
    if (value.empty()) return "--port wants a device, e.g. /dev/ttyUSB0";
    c.port = value;
  } else if (name == "name") {
    if (value.empty() || value.size() > name_limit || has_control(value))
      return "--name wants a name of 1 to 79 bytes without control characters, not " +
             quoted(value);
    o.name = value;
  } else if (name == "panel-size") {
    const auto size = panel::parse_panel_size(value);
    if (!size)
      return "--panel-size wants the panel's width and height in mm, e.g. 300x225, not " +
             quoted(value);
    o.panel_width_mm = size->width_mm;
    o.panel_height_mm = size->height_mm;
  } else if (name == "calibration") {
    if (value.empty()) return "--calibration wants a file";
    o.calibration_path = value;
  } else if (name == "release-after") {
    uint32_t ms = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec != std::errc() || end != value.data() + value.size() || ms == 0 ||
        ms > release_after_limit_ms)
      return "--release-after wants milliseconds from 1 to 3600000, not " + quoted(value);
    o.release_after_ms = ms;
  } else if (name == "record") {
    if (value.empty()) return "--record wants a file";
    o.record_path = value;
  }
  return {};
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  static const char* const with_value[] = {"port",        "name",          "panel-size",
                                           "calibration", "release-after", "record"};
  CommandLine c;
  auto fail = [&c](std::string error) {
    c.action = CommandLine::Action::error;
    c.error = std::move(error);
    return c;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      if (i + 1 < args.size()) return fail("unexpected argument " + quoted(args[i + 1]));
      break;
    }
    // -h and -V, the short forms of --help and --version.
    if (arg == "-h" || arg == "-V") {
      if (c.action == CommandLine::Action::run)
        c.action = arg == "-h" ? CommandLine::Action::help : CommandLine::Action::version;
      continue;
    }
    if (arg.rfind("--", 0) != 0) return fail("unexpected argument " + quoted(arg));
    std::string name = arg.substr(2);
    std::string value;
    bool has_value = false;
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    if (name == "help" || name == "version") {
      if (has_value) return fail("--" + name + " takes no value");
      if (c.action == CommandLine::Action::run)
        c.action = name == "help" ? CommandLine::Action::help : CommandLine::Action::version;
      continue;
    }
    bool known = false;
    for (const char* option : with_value) known = known || name == option;
    if (!known) return fail("unknown option " + quoted(arg));
    if (!has_value) {
      if (i + 1 >= args.size()) return fail("--" + name + " wants a value");
      value = args[++i];
    }
    if (std::string error = apply(c, name, value); !error.empty()) return fail(std::move(error));
  }
  return c;
}

std::string help_text() {
  return "Usage: touchattach [OPTION]...\n"
         "Makes the touch controller on a serial port a Linux touch screen: finds it,\n"
         "identifies it, and turns every report into input events through uinput.\n"
         "\n"
         "  --port DEVICE       the controller's port (unset: PC_COM1, else /dev/ttyS0);\n"
         "                      replay:FILE plays a session that touchtest or touchcal\n"
         "                      recorded (--capture) through it, with no hardware\n"
         "  --name NAME         the input device's name (\"touchbench touch screen\")\n"
         "  --panel-size WxH    the panel's width and height in mm, e.g. 300x225, so that\n"
         "                      the desktop knows its size\n"
         "  --calibration FILE  map each touch with touchcal's matrix file (SIGHUP reads\n"
         "                      it again)\n"
         "  --release-after MS  release a touch whose reports stop for longer (200)\n"
         "  --record FILE       write the events in evemu's text format as well; relative\n"
         "                      moves go to FILE.pointer. Without uinput, only that.\n"
         "  -h, --help          show this help and end\n"
         "  -V, --version       say the version and end\n"
         "\n"
         "Ends on SIGINT or SIGTERM, releasing any touch first.\n"
         "Exit status: 0 when asked to end, 2 for a bad command line, no controller, no\n"
         "input device (without --record) or a calibration file that cannot be read.\n";
}

}  // namespace touchattach
