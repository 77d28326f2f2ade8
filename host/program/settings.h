#pragma once
// What the host PC is set up with before a program starts: what is attached to COM1 and COM2,
// the video adapter, the capture and the window. The environment gives the defaults
// (PC_COM1, PC_COM2, PC_VIDEO, PC_CAPTURE); the command line (options.h) changes them.

#include <string>
#include <utility>
#include <vector>

#include "platform/run_files.h"

#include "host/serial/port_table.h"
#include "platform/video.h"

namespace host {

struct HostSettings {
  PortEntry com[2];                        // COM1, COM2
  pc::Adapter adapter = pc::Adapter::vga;  // PC_VIDEO=hercules: the monochrome adapter
  std::string capture;                     // the file that records the session; empty: none
  // A recorded session to re-enact in place of the ports, the keyboard and ts.def; empty: none.
  std::string replay;
  std::string program;  // "touchtest 1.1": the program and its version, for a capture
  std::string report;   // touchtest: the session's report goes there at the end; empty: none
  // Where the session is recorded when the capture named cannot be (touchtest --report, whose
  // report must be of this session); empty: nowhere.
  std::string capture_fallback;
  // touchtest: the directory it works in (ts.def is there), made when missing; empty: the
  // current one.
  std::string directory;
  // directory is the data directory (--data-directory): its missing parts are made private
  // (0700), as every place under $XDG_DATA_HOME.
  bool data_directory = false;
  bool fullscreen = false;  // the window starts in desktop full screen
  int scale = 0;  // the window's size in picture sizes; 0: 2 where the screen has room, else 1
  // A program's own options (touchcal's --grid, --matrix, ...) as given, name and value, in
  // order: the program reads them.
  std::vector<std::pair<std::string, std::string>> own_options;
  // The capture format's version to write: 2, or 3 for a program that records a calibration.
  int capture_version = 2;
  // What the command line says of the panel under test, recorded in the capture (4 and later):
  // its size in mm as typed (--panel-size, also touchcal's own), its serial number, who tests
  // it, a note. Empty: not given.
  std::string panel_size;
  std::string serial;
  std::string operator_name;
  std::string note;
  // The program shows a window: without a display it does not start (HostPc::started()).
  bool needs_window = false;
  // False for a program that reads no keys (a daemon): its console never touches standard
  // input, so that neither its end nor a terminal's keys can end or wake it.
  bool reads_keys = true;

  // The settings the environment names.
  static HostSettings from_environment();

  // Makes directory (when set) and changes to it; the files named relative to where the
  // program started (the capture, the report, what is replayed) are made absolute first, so
  // they stay where they were meant. A directory that is there is used as it is (through a
  // link too); something else in its place (a file, a link to nothing) is left alone and
  // said. Returns what went wrong, empty when done.
  std::string enter_directory();

  // Every file the run reads and writes (the capture, the report, what is replayed, the
  // ports' devices, and the program's own, e.g. ts.def) checked against every other before
  // the run starts (platform/run_files.h): empty when they go together, else the line that
  // says why not. A capture and a file being replayed are left to the capture's own refusal.
  std::string clashing_files(const std::vector<pc::RunFile>& program_files = {}) const;
};

}  // namespace host
