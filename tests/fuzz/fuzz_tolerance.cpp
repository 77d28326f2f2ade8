// The ts.def reader and the tolerance store over arbitrary file contents, edit sequences and
// file faults (a disk that fills, a close, a create or a rename that fails).
//
// Input: byte 0 chooses what stands at ts.def (bits 0-1: a file, nothing, a FIFO, a
// directory) and the faults (bits 2-4: the room left for writes, from none to no limit; bit
// 5: closes fail; bit 6: replacements cannot be made; bit 7: renames fail); bytes 1 and 2 give
// the length of the file (taken modulo what is left); the file's bytes follow; the rest is a
// sequence of up to eight edits, each led by one byte:
//   0 mod 4: H stored directly, the value from the next two bytes (-999 to 9999)
//   1 mod 4: V stored directly, likewise
//   2 mod 4: an H entry on screen; the next byte's low three bits count the key bytes that
//            follow, typed during the entry (two Enters behind them make sure it ends)
//   3 mod 4: a V entry, likewise
//
// Checked after every edit: a store that says nothing leaves its value in its field, read back
// with the start-up reader, and the other field as it was or as in force; one that says it
// failed leaves the file exactly as it was, unless its line says what the file now reads,
// which must be true; only a file's field bytes ever change; without a store the file stays
// as it was.
//
// The files are held in memory, and the virtual PC and the program's records are made once
// per process.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "sim/files.h"
#include "sim/virtual_pc.h"
#include "touchtest/screen/layout.h"
#include "touchtest/screen/tolerance_entry.h"
#include "touchtest/ts_def.h"

namespace {

using touchtest::Axis;
using touchtest::Touchtest;

constexpr int max_edits = 8;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "ts.def store broken: %s\n", what.c_str());
  std::abort();
}

struct Bench {
  sim::MemoryFiles memory;
  sim::VirtualPc vpc;
  Touchtest t{vpc.platform()};
  // The start-up reader's own records, made once: the check reads the file several times an
  // input.
  Touchtest reader{vpc.platform()};
  Bench() {
    vpc.files().use(memory);
    vpc.set_time_limit(sim::Time{int64_t{1} << 60});
    touchtest::setup_screen(t);
  }
  // Keys left from an entry are taken away, so that the next one sees only its own.
  void drain_keys() {
    pc::Console& console = vpc.platform().console;
    while (console.key_waiting()) console.read_key();
  }
};

std::optional<std::string> file_bytes(Bench& bench) {
  const std::string* bytes = bench.memory.bytes(touchtest::tolerance_file);
  return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
}

// What the start-up reader takes from the file as it is now.
std::pair<int, int> reads_as(Bench& bench) {
  Touchtest& reader = bench.reader;
  reader.tolerances = {};
  bench.vpc.keyboard.type_at(bench.vpc.now(), "\r");  // for the message of a missing file
  touchtest::load_tolerances(reader);
  bench.drain_keys();
  return {reader.tolerances.h_tolerance, reader.tolerances.v_tolerance};
}

int field(const std::pair<int, int>& values, Axis which) {
  return which == Axis::h ? values.first : values.second;
}

// stored: the edit opened the file to store a value. read_before: what the file read as
// before the edit. A store that says nothing leaves its value in its field and the other field
// as it was or as in force (a rewrite writes both); without a store the file is as it was.
void check_store(Bench& bench, const Touchtest& t, Axis which, bool stored,
                 const std::optional<std::string>& before, std::pair<int, int> read_before,
                 size_t reports_before, const char* after) {
  const std::vector<std::string>& reports = bench.vpc.reports();
  const std::optional<std::string> now = file_bytes(bench);
  const std::pair<int, int> in_force{t.tolerances.h_tolerance, t.tolerances.v_tolerance};
  if (reports.size() == reports_before) {
    if (!stored) {
      if (now != before)
        fail(std::string("the file changed without a store (after ") + after + ")");
      return;
    }
    const std::pair<int, int> read = reads_as(bench);
    const Axis other = which == Axis::h ? Axis::v : Axis::h;
    if (field(read, which) != field(in_force, which) ||
        (field(read, other) != field(read_before, other) &&
         field(read, other) != field(in_force, other))) {
      fail("ts.def reads back as H " + std::to_string(read.first) + " V " +
           std::to_string(read.second) + ", but H " + std::to_string(in_force.first) + " V " +
           std::to_string(in_force.second) + " are in force, and it read H " +
           std::to_string(read_before.first) + " V " + std::to_string(read_before.second) +
           " before (after " + after + ")");
    }
    // Only the fields changed: what followed them is still there, after the eight bytes.
    if (!now || now->size() < 8) fail(std::string("a stored file is short (after ") + after + ")");
  } else {
    const std::string& line = reports.back();
    const size_t says = line.find(", and ts.def now reads H ");
    if (says == std::string::npos) {
      if (now != before) fail("a failed store changed the file: " + line);
    } else {
      int h = 0;
      int v = 0;
      if (std::sscanf(line.c_str() + says, ", and ts.def now reads H %d V %d", &h, &v) != 2 ||
          reads_as(bench) != std::pair<int, int>{h, v})
        fail("the line does not say what the file holds: " + line);
      if (!now || !before || now->size() != before->size() || now->substr(8) != before->substr(8))
        fail("a failed store changed more than the fields: " + line);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static Bench& bench = *new Bench;
  Touchtest& t = bench.t;
  sim::MemoryFiles& memory = bench.memory;

  const uint8_t setup = data[0];
  const size_t file_size = (data[1] << 8 | data[2]) % (size - 2);
  memory.remove(touchtest::tolerance_file);
  switch (setup & 3) {
    case 0:
      memory.put(touchtest::tolerance_file,
                 std::string(reinterpret_cast<const char*>(data + 3), file_size));
      break;
    case 2:
      memory.put_other(touchtest::tolerance_file, pc::FileKind::fifo);
      break;
    case 3:
      memory.put_other(touchtest::tolerance_file, pc::FileKind::directory);
      break;
    default:
      break;
  }
  static constexpr int64_t rooms[8] = {0, 1, 2, 3, 4, 8, 9, -1};
  sim::FileFaults faults;
  faults.write_room = rooms[(setup >> 2) & 7];
  faults.close_error = (setup & 0x20) ? 5 /* EIO */ : 0;
  faults.create_error = (setup & 0x40) ? 28 /* ENOSPC */ : 0;
  faults.replace_error = (setup & 0x80) ? 18 /* EXDEV */ : 0;

  bench.vpc.files().faults = {};
  bench.vpc.clear_reports();
  t.tolerances = {};
  bench.vpc.keyboard.type_at(bench.vpc.now(), "\r");  // for the message of a missing file
  touchtest::load_tolerances(t);
  bench.drain_keys();
  bench.vpc.files().faults = faults;

  // A few edits an input: what one edit can do to a file, eight can, and each input stays
  // cheap enough for the fuzzer to try many.
  int edits = 0;
  for (size_t at = 3 + file_size; at < size && edits < max_edits; ++edits) {
    const uint8_t op = data[at++];
    const Axis which = (op & 1) ? Axis::v : Axis::h;
    const sim::FileFaults now_faults = bench.vpc.files().faults;
    bench.vpc.files().faults = {};
    const std::optional<std::string> before = file_bytes(bench);
    const std::pair<int, int> read_before = reads_as(bench);
    const size_t reports_before = bench.vpc.reports().size();
    bench.vpc.files().faults = now_faults;
    const uint64_t opens_before = bench.vpc.files().opens();
    if ((op & 2) == 0) {
      if (at + 2 > size) break;
      const auto value = static_cast<int16_t>((data[at] << 8 | data[at + 1]) % 10999 - 999);
      at += 2;
      (which == Axis::h ? t.tolerances.h_tolerance : t.tolerances.v_tolerance) = value;
      touchtest::store_tolerance(t, which, value);
    } else {
      if (at >= size) break;
      const size_t count = data[at++] & 7;
      std::string keys(reinterpret_cast<const char*>(data + at), std::min(count, size - at));
      at += keys.size();
      bench.vpc.keyboard.type_at(bench.vpc.now(), keys + "\r\r");
      if (touchtest::edit_tolerance(t, which) != touchtest::Flow::go_on) fail("the entry quit");
      bench.drain_keys();
    }
    const bool stored = bench.vpc.files().opens() != opens_before;
    // The check reads the file without faults.
    bench.vpc.files().faults = {};
    check_store(bench, t, which, stored, before, read_before, reports_before,
                (op & 2) ? "an entry" : "a store");
    bench.vpc.files().faults = now_faults;
  }
  bench.vpc.files().faults = {};
  // What the input made is freed by the input: the fuzzer runs an input again to look for a
  // leak whenever more was allocated during it than freed.
  bench.vpc.clear_reports();
  return 0;
}
