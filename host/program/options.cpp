/*
 * Turns a settings file and a command line into the HostSettings of three host programs, or into
 * an action done in place of running. One table drives it: parse_command_line builds getopt_long's
 * arrays from the rows, help_text prints them, and apply_setting looks up a file's key among them.
 * read_command_line fixes the order: the file is applied first, the arguments are read over it,
 * and carry_out then does an action other than run. Errors travel up as returned texts, empty
 * meaning success. Parsing uses getopt's global variables, so two threads must not parse at once.
 */
#include "host/program/options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "devices/touch_controller.h"
#include "host/program/settings_file.h"
#include "host/serial/port_list.h"
#include "platform/stderr_line.h"

#ifndef TB_VERSION
#error "TB_VERSION, the project's version, comes from CMake"
#endif

namespace host {
namespace {

using Action = CommandLine::Action;

// One bit for each program, shifted by its place in the enum: touchtest is 1, mousedet 2 and
// touchcal 4. for_both is therefore 7 and for_window 5, and takes() tests a single bit of such a
// mask.
constexpr unsigned for_touchtest = 1u << static_cast<unsigned>(Program::touchtest);
constexpr unsigned for_mousedet = 1u << static_cast<unsigned>(Program::mousedet);
constexpr unsigned for_touchcal = 1u << static_cast<unsigned>(Program::touchcal);
// Every program, and the programs with a window.
constexpr unsigned for_both = for_touchtest | for_mousedet | for_touchcal;
constexpr unsigned for_window = for_touchtest | for_touchcal;

// Stores an option's value into the settings; returns what is wrong with the value, or empty.
using Apply = std::string (*)(HostSettings& settings, const char* value);

// A row is of one of two kinds: it has an apply and leaves action at run, or it has no apply and
// names another action. parse_command_line calls apply unchecked on a row whose action is run, so
// a row with neither would crash there.
struct Option {
  const char* name;
  // Also decides whether getopt_long demands an argument: nullptr makes the option no_argument,
  // and apply is then called with a null value.
  const char* value;  // the value's name in the help, or nullptr: the option takes none
  const char* help;   // lines after the first are indented under it
  unsigned programs;
  Apply apply = nullptr;        // for an option that sets something
  Action action = Action::run;  // for an option that does something instead of running
  // getopt_long returns this character itself as the code, which stays below code_base and so
  // cannot be taken for a row's index.
  char letter = 0;              // its short form (-h), if it has one
};

// Control characters in what was typed are shown as escapes (pc::printable).
std::string quoted(std::string_view text) {
  return "\"" + pc::printable(text) + "\"";
}

// index counts from 0, so COM1 is 0. An empty value is not refused here, since it is how the user
// says that nothing is attached.
std::string set_com(HostSettings& settings, int index, const char* value) {
  settings.com[index] = port_entry_of(index, value);
  return {};
}

// Shared by the three replay rows, which differ only in their help. An argument such as --replay=
// reaches this as an empty string, because getopt_long counts it as a value given.
std::string set_replay(HostSettings& settings, const char* value) {
  if (*value == '\0') return "--replay needs a capture file";
  settings.replay = value;
  return {};
}

// Appends and does not replace: --grid 5 --grid 7 leaves two entries, in that order. The value is
// not checked here, so no error can come from it.
std::string own(HostSettings& settings, const char* name, const char* value) {
  settings.own_options.emplace_back(name, value);
  return {};
}

// The panel's size as touchtest and touchcal take it: a width and height in mm, e.g. 304x228 or
// 304.5x228.
bool is_panel_size(std::string_view text) {
  // Splits at the first x. In 304x228x5 the second side becomes 228x5, and its x fails the digit
  // test below.
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  for (std::string_view side : {text.substr(0, x), text.substr(x + 1)}) {
    const size_t dot = side.find('.');
    // Without a dot, substr up to npos takes the entire side, and part stays empty.
    const std::string_view whole = side.substr(0, dot);
    const std::string_view part = dot == std::string_view::npos ? "" : side.substr(dot + 1);
    const auto digits = [](std::string_view t) {
      return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // all_of is true for an empty text, so the empty cases need tests of their own: .5x228 fails
    // for its missing whole part and 304.x228 for the missing digits after its dot. A second dot,
    // as in 1.2.3, lands in part and is no digit.
    if (whole.empty() || !digits(whole) || !digits(part) ||
        (dot != std::string_view::npos && part.empty()))
      return false;
    // A side of zero is refused however it is written, 0 or 00.0. Both parts must be all zeros for
    // that, so 0.5 passes; an empty part counts as zeros.
    if (whole.find_first_not_of('0') == std::string_view::npos &&
        part.find_first_not_of('0') == std::string_view::npos)
      return false;
  }
  return true;
}

// Serves the rows of both touchtest and touchcal, so a good value is kept twice for either
// program: in panel_size and among own_options. Nothing is stored when the check fails.
std::string set_panel_size(HostSettings& settings, const char* value) {
  if (!is_panel_size(value))
    return "--panel-size: " + quoted(value) + " is not a width and height in mm, e.g. 304x228";
  settings.panel_size = value;
  // touchcal reads it among its own options too.
  return own(settings, "panel-size", value);
}

// --serial, --operator, --note: any text, which the capture keeps on one line (escaped), of a
// length that no line of it outgrows.
std::string set_text(std::string& field, const char* name, const char* value) {
  // The limit counts the bytes as typed, before any escaping, and 1024 itself still passes. A text
  // in UTF-8 may therefore reach it with fewer characters.
  constexpr size_t longest = 1024;
  if (*value == '\0') return std::string("--") + name + " needs a text";
  if (std::string_view(value).size() > longest)
    return std::string("--") + name + " is longer than " + std::to_string(longest) + " bytes";
  // field is a reference to the member the row picked, so a repeated option replaces the earlier
  // text.
  field = value;
  return {};
}

// A row's index plus code_base is its getopt_long code, and the help lists the rows in this order.
// A name may stand in several rows only if their program masks do not overlap, as with replay and
// panel-size; otherwise getopt_long would be given the same name twice. Error texts begin with the
// two dashes, which apply_setting strips for a value that came from the file.
const Option options[] = {
    {"com1", "DEV",
     "what is attached to COM1 (PC_COM1): a device path,\n"
     "controller, mouse, mouse-systems, replay:FILE or \"\" (none)",
     for_both, [](HostSettings& s, const char* v) { return set_com(s, 0, v); }},
    {"com2", "DEV", "what is attached to COM2 (PC_COM2), as for --com1", for_both,
     [](HostSettings& s, const char* v) { return set_com(s, 1, v); }},
    {"video", "ADAPTER", "the video adapter (PC_VIDEO): vga or hercules", for_window,
     [](HostSettings& s, const char* v) -> std::string {
       // As a string_view the value is compared by its characters; comparing the bare pointer with
       // a literal would compare addresses.
       const std::string_view adapter = v;
       if (adapter == "vga") {
         s.adapter = pc::Adapter::vga;
       } else if (adapter == "hercules") {
         s.adapter = pc::Adapter::hercules;
       } else {
         return "--video: " + quoted(adapter) + " is neither vga nor hercules";
       }
       return {};
     }},
    {"capture", "FILE", "record the session into FILE (PC_CAPTURE)", for_both,
     [](HostSettings& s, const char* v) {
       s.capture = v;
       // The lambda names no return type, so it has to return a std::string outright: a bare {}
       // would leave nothing to deduce it from.
       return std::string();
     }},
    {"replay", "FILE",
     "re-enact the session recorded in FILE: its ports, keys,\n"
     "tolerances and video (ts.def is left alone)",
     for_touchtest, set_replay},
    {"replay", "FILE", "re-enact the session recorded in FILE: its ports, keys and video",
     for_touchcal, set_replay},
    {"replay", "FILE", "re-enact the session recorded in FILE: its ports", for_mousedet,
     set_replay},
    {"report", "FILE",
     "when the program ends, write the session's report to FILE:\n"
     "PDF, SVG or JSON by its ending (.pdf, .svg, .json)",
     for_touchtest,
     [](HostSettings& s, const char* v) -> std::string {
       const std::string_view name = v;
       // Only the last dot counts, so run.2.PDF ends in PDF, which is lowered to pdf and accepted.
       // A name with no dot gets an empty ending and is refused.
       const size_t dot = name.rfind('.');
       std::string ending(dot == std::string_view::npos ? "" : name.substr(dot + 1));
       // std::tolower is undefined for a negative value other than EOF, and a plain char past
       // ASCII may be negative, hence the cast to unsigned char.
       for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
       if (ending != "pdf" && ending != "svg" && ending != "json")
         return "--report: " + quoted(name) + " ends in neither .pdf, .svg nor .json";
       s.report = v;
       return {};
     }},
    {"directory", "DIR", "work in DIR, made when missing: ts.def is there", for_touchtest,
     [](HostSettings& s, const char* v) -> std::string {
       if (*v == '\0') return "--directory needs a directory";
       s.directory = v;
       // Clears what an earlier --data-directory set, so the later of the two options wins in
       // full, path and flag together.
       s.data_directory = false;
       return {};
     }},
    {"data-directory", nullptr,
     "work in $XDG_DATA_HOME/touchbench (~/.local/share/\n"
     "touchbench), made when missing: the desktop menu's start",
     for_touchtest,
     [](HostSettings& s, const char*) -> std::string {
       // An empty path is the sign that no data directory could be worked out, and it is refused
       // before the flag is set.
       s.directory = data_directory_path();
       if (s.directory.empty()) return "--data-directory: neither XDG_DATA_HOME nor HOME is set";
       s.data_directory = true;
       return {};
     }},
    {"fullscreen", nullptr, "start in full screen; Alt+Enter and F11 switch it on and off",
     for_window,
     [](HostSettings& s, const char*) {
       // The value is ignored, being null for an option that takes none. The row can only switch
       // the setting on; a no from the settings file is dealt with in apply_setting.
       s.fullscreen = true;
       return std::string();
     }},
    {"scale", "N", "open the window at N times the picture's size (1 to 8)", for_window,
     [](HostSettings& s, const char* v) -> std::string {
       const std::string_view text = v;
       int scale = 0;
       // from_chars accepts neither leading blanks nor a plus sign and reports overflow as an
       // error. It stops quietly at the first character that is no digit, so end is compared with
       // the end of the text: 2x would otherwise pass as 2.
       const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), scale);
       if (error != std::errc() || end != text.data() + text.size() || scale < 1 || scale > 8)
         return "--scale: " + quoted(text) + " is not a whole number from 1 to 8";
       s.scale = scale;
       return {};
     }},
    // touchcal's own: kept as given, read and checked by touchcal.
    {"grid", "N", "targets a side, 3 to 9 (5)", for_touchcal,
     [](HostSettings& s, const char* v) { return own(s, "grid", v); }},
    {"margin", "P", "the targets' margin, percent of each side, 0 to 40 (10)", for_touchcal,
     [](HostSettings& s, const char* v) { return own(s, "margin", v); }},
    {"misclick", "P",
     "from the fifth target on, refuse a touch farther than P % of\n"
     "the range from where the fit expects it (5)",
     for_touchcal, [](HostSettings& s, const char* v) { return own(s, "misclick", v); }},
    {"accuracy", "X",
     "the limit for every target's leave-one-out error: controller\n"
     "units, or Xmm with --panel-size (1 % of the range)",
     for_touchcal, [](HostSettings& s, const char* v) { return own(s, "accuracy", v); }},
    {"panel-size", "WxH", "the panel's width and height in mm: errors in mm too", for_touchcal,
     set_panel_size},
    {"panel-size", "WxH",
     "the panel's width and height in mm, recorded in the capture:\n"
     "touchreport gives every distance in mm too",
     for_touchtest, set_panel_size},
    {"serial", "TEXT", "the panel's serial number, recorded in the capture", for_window,
     [](HostSettings& s, const char* v) { return set_text(s.serial, "serial", v); }},
    {"operator", "NAME", "who tests the panel, recorded in the capture", for_window,
     [](HostSettings& s, const char* v) { return set_text(s.operator_name, "operator", v); }},
    {"note", "TEXT", "a note on the session, recorded in the capture", for_window,
     [](HostSettings& s, const char* v) { return set_text(s.note, "note", v); }},
    {"matrix", "FILE", "write the six numbers of the calibration matrix to FILE", for_touchcal,
     [](HostSettings& s, const char* v) { return own(s, "matrix", v); }},
    {"udev", "FILE", "write a udev rule that sets LIBINPUT_CALIBRATION_MATRIX", for_touchcal,
     [](HostSettings& s, const char* v) { return own(s, "udev", v); }},
    {"device-name", "NAME",
     "the input device the udev rule and the xorg snippet match\n"
     "(touchbench touch screen, touchattach's)",
     for_touchcal, [](HostSettings& s, const char* v) { return own(s, "device-name", v); }},
    {"xorg", "FILE", "write an xorg.conf.d InputClass snippet (libinput and evdev)", for_touchcal,
     [](HostSettings& s, const char* v) { return own(s, "xorg", v); }},
    {"pointercal", "FILE", "write tslib's pointercal", for_touchcal,
     [](HostSettings& s, const char* v) { return own(s, "pointercal", v); }},
    {"screen", "WxH", "the screen pixels of pointercal (the window's picture)", for_touchcal,
     [](HostSettings& s, const char* v) { return own(s, "screen", v); }},
    {"json", "FILE", "write every figure as JSON", for_touchcal,
     [](HostSettings& s, const char* v) { return own(s, "json", v); }},
    {"save-settings", nullptr, "write this line's settings into touchbench.conf(5) and end",
     for_both, nullptr, Action::save_settings},
    {"list-ports", nullptr, "list the machine's serial ports, opening none, and end", for_both,
     nullptr, Action::list_ports},
    {"help", nullptr, "show this help and end", for_both, nullptr, Action::help, 'h'},
    {"version", nullptr, "show the version and end", for_both, nullptr, Action::version, 'V'},
};

// getopt_long's code for the option at index i of the table: past every character.
constexpr int code_base = 256;

// Shifts 1 to the program's bit: for touchcal that is 4, which for_window (5) contains, while
// mousedet's 2 is not in it.
bool takes(Program program, const Option& option) {
  return (option.programs & (1u << static_cast<unsigned>(program))) != 0;
}

// What getopt_long turned away, in words: argument is the word as typed.
std::string rejected(Program program, std::string_view argument) {
  // getopt_long reports only that it refused the word, not why, so the reason is worked out again
  // here from the same rows.
  if (!argument.starts_with("--")) return "unknown option " + quoted(argument);
  // For --scale=3 the equals sign is at 7, which gives a length of 5 and the name scale. With no
  // equals sign the length is still huge, and substr stops at the end of the word.
  const std::string_view name = argument.substr(2, argument.find('=') - 2);
  int matches = 0;
  const Option* match = nullptr;
  for (const Option& option : options) {
    if (!takes(program, option) || !std::string_view(option.name).starts_with(name)) continue;
    // A name typed in full counts as the only match, even if it also begins a longer name. This
    // follows getopt_long, which accepts any unambiguous beginning.
    if (name == option.name) {
      matches = 1;
      match = &option;
      break;
    }
    // Counts the rows this beginning could mean: for touchcal, --s fits scale, serial, screen and
    // save-settings, so it is called ambiguous.
    ++matches;
    match = &option;
  }
  if (matches > 1) return "ambiguous option " + quoted(argument);
  if (matches == 1 && match->value == nullptr && argument.find('=') != std::string_view::npos)
    return "option --" + std::string(match->name) + " takes no value";
  return "unknown option " + quoted(argument);
}

// Decides which options parse_command_line keeps for --save-settings. name is a string_view, so
// the comparison is by text.
bool is_settings_key(std::string_view name) {
  for (const char* key : settings_keys)
    if (name == key) return true;
  return false;
}

}  // namespace

// touchtest is what remains when the other two do not match, so a program added to the enum would
// bear its name until it gets a case here.
const char* program_name(Program program) {
  return program == Program::mousedet   ? "mousedet"
         : program == Program::touchcal ? "touchcal"
                                        : "touchtest";
}

// Options are applied to settings as they are met, so after an error those before the faulty one
// have already changed it. The caller must not run with settings unless the action is run.
CommandLine parse_command_line(Program program, int argc, char** argv, HostSettings& settings) {
  std::vector<option> long_options;
  for (size_t i = 0; i < std::size(options); ++i) {
    if (!takes(program, options[i])) continue;
    // val is the row's index moved past every character, so one returned code tells which row was
    // meant, even where several rows share a name.
    long_options.push_back({options[i].name, options[i].value ? required_argument : no_argument,
                            nullptr, code_base + static_cast<int>(i)});
  }
  // getopt_long finds the end of the array by an entry of zeros.
  long_options.push_back({});
  // ':' first: a missing value is told apart, and getopt prints nothing itself.
  std::string short_options = ":";
  // No colon follows a letter, which tells getopt that it takes no value. That fits -h and -V; a
  // lettered row with a value would need the colon added.
  for (const Option& option : options)
    if (option.letter != 0 && takes(program, option)) short_options += option.letter;

  settings.program = std::string(program_name(program)) + " " TB_VERSION;
  CommandLine result;
  // Overwrites an action found earlier: --help followed by a bad --scale ends as an error. It also
  // ends the parse at once, since its result is returned.
  auto fail = [&](std::string error) {
    result.action = Action::error;
    result.error = std::move(error);
    return result;
  };
  // optind 0 starts getopt afresh.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int code = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr);
    if (code == -1) break;
    if (code == ':') {
      // For a long option without its value, optopt holds the row's code. Such a row was
      // registered as required_argument, so option.value is not null in the message.
      if (optopt >= code_base) {
        const Option& option = options[optopt - code_base];
        return fail("option --" + std::string(option.name) + " needs a value (" + option.value +
                    ")");
      }
      return fail("option " + quoted(argv[optind - 1]) + " needs a value");
    }
    if (code == '?') {
      // An unknown short option is in optopt (it may stand in a group, "-xy"); a long one,
      // or one given a value it does not take, is the word getopt_long just passed.
      if (optopt > 0 && optopt < code_base)
        return fail("unknown option " + quoted(std::string("-") + static_cast<char>(optopt)));
      return fail(rejected(program, argv[optind - 1]));
    }
    // A short option is one of the letters given to getopt_long, each a row's.
    const Option* found = code >= code_base ? &options[code - code_base] : nullptr;
    for (const Option& row : options)
      if (found == nullptr && row.letter == code && takes(program, row)) found = &row;
    const Option& option = *found;
    // An action is done once the whole line has been read: a mistake anywhere in it is
    // said instead, whatever the order. The first action wins.
    if (option.action != Action::run) {
      if (result.action == Action::run) result.action = option.action;
      continue;
    }
    // optarg is null for an option that takes no value, so the apply of such a row must not read
    // it.
    if (std::string error = option.apply(settings, optarg); !error.empty())
      return fail(std::move(error));
    // Recorded only after apply has accepted the value, so --save-settings does not write one that
    // was refused here. An option without a value is saved as yes, a word apply_setting
    // understands for fullscreen. A repeated option leaves an entry each time.
    if (is_settings_key(option.name))
      result.saved.emplace_back(option.name, optarg != nullptr ? optarg : "yes");
  }
  // getopt_long moves words that are no options behind the options, so optind now stands at the
  // first of them, if there is one. In touchtest foo --scale 2 the scale is still applied before
  // foo is refused.
  if (optind < argc) return fail("unexpected argument " + quoted(argv[optind]));
  return result;
}

// Built from the same table the parser uses, so an option shows up here exactly for the programs
// that accept it.
std::string help_text(Program program) {
  const bool touchtest = program == Program::touchtest;
  const std::string name = program_name(program);
  std::string text = "Usage: " + name + " [OPTION]...\n";
  if (program == Program::touchcal) {
    text +=
        "Calibrates a serial touch screen: finds the controller on COM1 or COM2, shows a\n"
        "grid of targets, fits libinput's calibration matrix to the touches and writes it\n"
        "for udev, xorg and tslib.\n";
  } else {
    text += touchtest
                ? "Test bench for serial touch-screen controllers: finds the controller on COM1\n"
                  "or COM2 and draws every touch in its window.\n"
                : "Probes COM1 and then COM2 for a serial mouse and names the one it finds.\n";
  }
  text += "\n";
  constexpr size_t column = 20;
  for (const Option& option : options) {
    if (!takes(program, option)) continue;
    std::string left = option.letter != 0 ? std::string("  -") + option.letter + ", --" : "  --";
    left += option.name;
    if (option.value) left += " " + std::string(option.value);
    // The help text starts at column 20, or two blanks after a longer left part. "  --com1 DEV" is
    // 12 characters and is padded to 20, while "  --device-name NAME" is 20 already and grows to
    // 22.
    left.resize(std::max(column, left.size() + 2), ' ');
    // Takes one line of the help per turn. The last has no newline, so find gives npos, substr
    // takes the rest and the loop ends; lines after the first get blanks in place of the option's
    // name.
    for (std::string_view help = option.help;;) {
      const size_t end = help.find('\n');
      text += left + std::string(help.substr(0, end)) + "\n";
      if (end == std::string_view::npos) break;
      help.remove_prefix(end + 1);
      left.assign(column, ' ');
    }
    // The built-in controller's distortion, for the programs that draw with it, its keys on a
    // line of their own (the completion offers them from there).
    if (std::string_view(option.name) == "com2" && program != Program::mousedet) {
      // Placed here so that these lines directly follow the rows of both COM options, whose DEV
      // they explain further.
      std::string keys = "  controller:KEYS";
      keys.resize(column, ' ');
      text += keys + "the built-in controller on a panel out of true, KEYS\n";
      text += std::string(column, ' ') + "comma-separated, each at most once, of\n";
      text += std::string(column, ' ') + std::string(devices::distortion_keys) + "\n";
    }
  }
  text +=
      "\n"
      "An option wins over its environment variable. Unset, COM1 is /dev/ttyS0 and\n"
      "COM2 /dev/ttyS1.\n"
      "The environment wins over the settings file, touchbench.conf(5).\n"
      "\n";
  if (program == Program::touchcal) {
    text +=
        "Exit status: 0 when every target's leave-one-out error is within the limit, 1\n"
        "when one is not, 2 for trouble: a bad command line, no controller, Esc before\n"
        "the last target, a file that could not be written, or no window.\n";
    return text;
  }
  text += touchtest
              ? "Exit status: 0 when the program ends, by Esc, the window or a signal such as\n"
                "SIGTERM; 1 when the --report file could not be written; 2 for a bad command\n"
                "line, a capture to replay that cannot be read, or no window to open.\n"
              : "Exit status: 0 when a mouse was found, 1 when none was (also when a signal\n"
                "such as SIGTERM cut the probe short), 2 for a bad command line or a capture\n"
                "to replay that cannot be read.\n";
  return text;
}

std::string version_text(Program program) {
  return std::string(program_name(program)) + " " TB_VERSION "\n";
}

namespace {

// What was written to out reached it: else one line on err says why, and the status is 2.
int written_out(const char* name, std::FILE* out, std::FILE* err) {
  // Cleared first so that a value left by some earlier call is not reported as the reason.
  errno = 0;
  // Output is buffered, so a full disk may show only when it is flushed. ferror also catches a
  // write that failed earlier, whose mark stays on the stream even if this flush succeeds; errno
  // may then be 0, and EIO stands in.
  if (std::fflush(out) == 0 && !std::ferror(out)) return 0;
  const int error = errno != 0 ? errno : EIO;
  std::fprintf(err, "%s: standard output: %s\n", name, std::strerror(error));
  return 2;
}

}  // namespace

// Both streams are parameters, so the caller chooses where the text goes. The switch has a case
// for each action and no default, which lets a compiler warn when a new one is not handled.
int carry_out(Program program, const CommandLine& command_line, std::FILE* out, std::FILE* err) {
  const char* name = program_name(program);
  switch (command_line.action) {
    case Action::help:
      std::fputs(help_text(program).c_str(), out);
      return written_out(name, out, err);
    case Action::version:
      std::fputs(version_text(program).c_str(), out);
      return written_out(name, out, err);
    case Action::list_ports: {
      const std::vector<SerialPortInfo> ports = find_serial_ports();
      // A machine without serial ports is not an error: the line goes to out and the status
      // remains 0.
      if (ports.empty()) std::fputs("no serial ports found\n", out);
      for (const SerialPortInfo& port : ports) std::fprintf(out, "%s\n", describe(port).c_str());
      return written_out(name, out, err);
    }
    case Action::save_settings: {
      // saved holds only what this command line gave. Settings that came from the environment or
      // from the file do not count and are not written by this command.
      if (command_line.saved.empty()) {
        std::fprintf(err, "%s: --save-settings: no setting given to save (--com1 DEV, ...)\n",
                     name);
        return 2;
      }
      const std::string path = settings_file_path();
      if (const std::string error = save_settings(path, command_line.saved); !error.empty()) {
        std::fprintf(err, "%s: --save-settings: %s\n", name, pc::printable(error).c_str());
        return 2;
      }
      std::fprintf(out, "settings saved in %s\n", pc::printable(path).c_str());
      return written_out(name, out, err);
    }
    case Action::error:
      // The error quotes what was typed, escaped; escaped once more here, so that no row of the
      // table can let a control character through to the terminal.
      std::fprintf(err, "%s: %s; usage: %s [OPTION]... (%s --help lists them)\n", name,
                   pc::printable(command_line.error).c_str(), name, name);
      return 2;
    case Action::run:
      // Nothing to do for run; read_command_line returns before it would call this.
      break;
  }
  return 0;
}

namespace {

// The file's value of key applied to settings; returns what is wrong with it, or empty.
std::string apply_setting(Program program, const std::string& key, const std::string& value,
                          HostSettings& settings) {
  // Handled apart from the table because the row takes no value and could not say no. The words
  // are matched exactly, so Yes with a capital is refused.
  if (key == "fullscreen") {
    bool on = false;
    if (value == "yes" || value == "true" || value == "on" || value == "1") {
      on = true;
    } else if (value != "no" && value != "false" && value != "off" && value != "0") {
      return "fullscreen: " + quoted(value) + " is neither yes nor no";
    }
    // The value was checked for mousedet as well, so a mistake in a shared file is reported
    // whichever program reads it; only the programs with a window take the setting.
    if (program != Program::mousedet) settings.fullscreen = on;
    return {};
  }
  if (key == "panel-size" && !is_panel_size(value))
    return "panel-size: " + quoted(value) + " is not a width and height in mm, e.g. 304x228";
  // The program's own row of the key, if it takes it (a key may have a row for each program).
  const Option* row = nullptr;
  // Keeps the first row of that name but gives way to one this program takes. For touchtest,
  // panel-size first finds touchcal's row and then changes to its own; mousedet, which has none,
  // stays with touchcal's and uses it just to check the value.
  for (const Option& option : options) {
    // Rows without an apply are actions such as help and cannot be set from a file.
    if (key != option.name || option.apply == nullptr) continue;
    if (row == nullptr || (!takes(program, *row) && takes(program, option))) row = &option;
  }
  if (row == nullptr) return {};
  HostSettings scratch;
  // A row the program does not take works on scratch, so its check runs in full while settings
  // stays untouched.
  std::string error = row->apply(takes(program, *row) ? settings : scratch, value.c_str());
  // The row's text is worded for the command line. In the file the key has no dashes, so "--video:
  // ..." becomes "video: ...".
  if (error.starts_with("--")) error.erase(0, 2);
  return error;
}

}  // namespace

std::string apply_settings_file(Program program, HostSettings& settings, std::FILE* err) {
  const SettingsFile file = read_settings_file(settings_file_path());
  if (!file.error.empty()) return file.error;
  // An unknown key is only a warning and the loop goes on, whereas a bad value of a known key
  // below ends the call with an error.
  for (const std::string& key : file.unknown)
    std::fprintf(err, "%s: %s: unknown key %s ignored\n", program_name(program),
                 pc::printable(file.path).c_str(), quoted(key).c_str());
  // Applied in the file's order up to the first bad value; the settings before it have been stored
  // by then, so a caller that gets an error should not go on with them.
  for (const FileSetting& setting : file.settings) {
    // The environment wins over the file: its value is checked, and the variable's kept.
    const char* variable = setting.key == "com1"    ? "PC_COM1"
                           : setting.key == "com2"  ? "PC_COM2"
                           : setting.key == "video" ? "PC_VIDEO"
                                                    : nullptr;
    HostSettings scratch;
    // Only the presence of the variable counts: PC_COM2 set to an empty text still keeps the
    // file's com2 out.
    const bool from_environment = variable != nullptr && std::getenv(variable) != nullptr;
    if (std::string error = apply_setting(program, setting.key, setting.value,
                                          from_environment ? scratch : settings);
        !error.empty())
      return file.path + ":" + std::to_string(setting.line) + ": " + error;
  }
  return {};
}

std::optional<int> read_command_line(Program program, int argc, char** argv,
                                     HostSettings& settings) {
  // Must come before the arguments are read, because both write into the same settings and the
  // later one wins. An error in the file ends the program with 2 before any option is looked at,
  // --help included.
  if (const std::string error = apply_settings_file(program, settings, stderr); !error.empty()) {
    std::fprintf(stderr, "%s: %s\n", program_name(program), pc::printable(error).c_str());
    return 2;
  }
  const CommandLine command_line = parse_command_line(program, argc, argv, settings);
  if (command_line.action == Action::run) return std::nullopt;
  const int status = carry_out(program, command_line, stdout, stderr);
  std::fflush(stdout);
  return status;
}

}  // namespace host
