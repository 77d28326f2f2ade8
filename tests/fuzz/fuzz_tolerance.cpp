// The ts.def reader and the tolerance store over arbitrary file contents and edit sequences.
//
// Input: bytes 0 and 1 give the length of the file (taken modulo what is left); the file's
// bytes follow; the rest is a sequence of edits, each led by one byte:
//   0 mod 4: H stored directly, the value from the next two bytes (-999 to 9999)
//   1 mod 4: V stored directly, likewise
//   2 mod 4: an H entry on screen; the next byte's low three bits count the key bytes that
//            follow, typed during the entry (two Enters behind them make sure it ends)
//   3 mod 4: a V entry, likewise
// The file is loaded at start-up as the program loads it. After every edit the file must read
// back, with the start-up reader, as the values in force; anything else aborts.
//
// ts.def lives in the current directory: each process works in a private temporary directory
// made once, at initialisation.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sim/virtual_pc.h"
#include "touchtest/screen/layout.h"
#include "touchtest/screen/tolerance.h"

namespace {

using touchtest::Axis;
using touchtest::Touchtest;

char private_directory[] = "/tmp/fuzz_tolerance_XXXXXX";

void leave_private_directory() {
  std::remove(touchtest::tolerance_file);
  if (chdir("/") == 0) rmdir(private_directory);
}

void enter_private_directory() {
  if (mkdtemp(private_directory) == nullptr || chdir(private_directory) != 0) {
    std::perror("fuzz_tolerance: temporary directory");
    std::abort();
  }
  std::atexit(leave_private_directory);
}

void write_file(const uint8_t* bytes, size_t size) {
  std::FILE* f = std::fopen(touchtest::tolerance_file, "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(bytes, 1, size, f) != size) std::abort();
  std::fclose(f);
}

// A fresh virtual PC for every input, with the test screen set up (the entry writes into the
// legend). Every entry ends on the Enters typed behind its keys; what it left unread is taken
// away after it, so that an entry sees only its own keys.
struct Bench {
  sim::VirtualPc vpc;
  void drain_keys() {
    pc::Console& console = vpc.platform().console;
    while (console.key_waiting()) console.read_key();
  }
};

void check_reads_back(Bench& bench, const Touchtest& t, const char* after) {
  Touchtest reader(bench.vpc.platform());
  touchtest::load_tolerances(reader);
  if (reader.tolerances.h_tolerance != t.tolerances.h_tolerance ||
      reader.tolerances.v_tolerance != t.tolerances.v_tolerance) {
    std::fprintf(stderr, "ts.def reads back as H %d V %d, but H %d V %d are in force (after %s)\n",
                 reader.tolerances.h_tolerance, reader.tolerances.v_tolerance,
                 t.tolerances.h_tolerance, t.tolerances.v_tolerance, after);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enter_private_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Bench bench;
  const size_t file_size = (data[0] << 8 | data[1]) % (size - 1);
  write_file(data + 2, file_size);

  Touchtest t(bench.vpc.platform());
  touchtest::setup_screen(t);
  touchtest::load_tolerances(t);
  check_reads_back(bench, t, "load");

  for (size_t at = 2 + file_size; at < size;) {
    const uint8_t op = data[at++];
    const Axis which = (op & 1) ? Axis::v : Axis::h;
    if ((op & 2) == 0) {
      if (at + 2 > size) break;
      const auto value = static_cast<int16_t>((data[at] << 8 | data[at + 1]) % 10999 - 999);
      at += 2;
      (which == Axis::h ? t.tolerances.h_tolerance : t.tolerances.v_tolerance) = value;
      touchtest::store_tolerance(t, which, value);
      check_reads_back(bench, t, "a store");
    } else {
      if (at >= size) break;
      const size_t count = data[at++] & 7;
      std::string keys(reinterpret_cast<const char*>(data + at), std::min(count, size - at));
      at += keys.size();
      bench.vpc.keyboard.type_at(bench.vpc.now(), keys + "\r\r");
      if (touchtest::edit_tolerance(t, which) != touchtest::Flow::go_on) std::abort();
      bench.drain_keys();
      check_reads_back(bench, t, "an entry");
    }
  }
  return 0;
}
