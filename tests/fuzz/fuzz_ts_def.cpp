// touchreport's reading of a ts.def (--ts-def) over any content: the file as touchreport reads
// it, and the same bytes as touchtest reads them at start-up.
//
// Input: byte 0 chooses how many bytes each read of the bench's reader gets (bits 0-2, from 1
// byte to a whole block); the rest is the file.
//
// Checked: touchreport takes the values touchtest takes (a field without a number is 0 in
// both), and warns exactly when a field holds no number; the values fit the four characters of
// a field (-999 to 9999); reads cut short anywhere give what whole reads give; and where the
// first field holds a number, the fields are what two "%4d" take from the text.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "report/reading/ts_def_file.h"
#include "sim/files.h"
#include "sim/virtual_pc.h"
#include "touchtest/touchtest.h"
#include "touchtest/ts_def.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "ts.def reading broken: %s\n", what.c_str());
  std::abort();
}

constexpr size_t max_file = 2048;

// The bytes from memory, at most `piece` of them a read.
class PieceBytes final : public controller::TsDefBytes {
 public:
  PieceBytes(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  int64_t read_at(int64_t offset, void* out, size_t count) override {
    if (offset < 0) return -1;
    if (static_cast<size_t>(offset) >= bytes_.size()) return 0;
    const size_t n = std::min({count, piece_, bytes_.size() - static_cast<size_t>(offset)});
    std::memcpy(out, bytes_.data() + offset, n);
    return static_cast<int64_t>(n);
  }

 private:
  std::string_view bytes_;
  size_t piece_;
};

// A directory of its own for the file touchreport reads, and touchtest's records on a virtual
// PC whose files are in memory; made once.
// The directory made for the file, removed when the process ends.
std::string& made_dir() {
  static std::string dir;
  return dir;
}

// The file is written in place through a descriptor kept open: truncated to nothing and closed
// each time, a file system that flushes such a file on close made every input wait on the disk.
struct Bench {
  std::string path;
  int fd = -1;
  sim::MemoryFiles memory;
  sim::VirtualPc vpc;
  touchtest::Touchtest t{vpc.platform()};
  Bench() {
    std::string dir = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    dir += "/fuzz_ts_def_XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) fail("no directory");
    path = dir + "/ts.def";
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fail("no file");
    made_dir() = dir;
    std::atexit([] {
      ::unlink((made_dir() + "/ts.def").c_str());
      ::rmdir(made_dir().c_str());
    });
    vpc.files().use(memory);
    vpc.set_time_limit(sim::Time{int64_t{1} << 60});
  }
  void write(const std::string& bytes) const {
    if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
        ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
      fail("the file could not be written");
  }
};

bool in_field_range(const std::optional<int16_t>& value) {
  return !value || (*value >= -999 && *value <= 9999);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Bench& bench = *new Bench;
  static constexpr size_t pieces[8] = {1, 2, 3, 4, 5, 7, 100, 4096};
  const size_t piece = pieces[data[0] & 7];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), std::min(size - 1, max_file));

  // touchreport.
  bench.write(bytes);
  const report::TsDefRead report_read = report::read_ts_def(bench.path.c_str());
  if (!report_read.error.empty()) fail("a regular file not read: " + report_read.error);

  // touchtest at start-up, just started: a field without a number leaves 0.
  bench.memory.put(touchtest::tolerance_file, bytes);
  bench.t.tolerances = {};
  touchtest::load_tolerances(bench.t);
  const std::pair<int, int> bench_read{bench.t.tolerances.h_tolerance,
                                       bench.t.tolerances.v_tolerance};
  if (report_read.tolerances != bench_read) {
    fail("touchreport reads H " + std::to_string(report_read.tolerances.first) + " V " +
         std::to_string(report_read.tolerances.second) + ", touchtest H " +
         std::to_string(bench_read.first) + " V " + std::to_string(bench_read.second));
  }

  PieceBytes whole_source(bytes, SIZE_MAX);
  PieceBytes piece_source(bytes, piece);
  const controller::ToleranceFields whole = controller::read_tolerance_fields(whole_source);
  const controller::ToleranceFields cut = controller::read_tolerance_fields(piece_source);
  if (whole.h != cut.h || whole.v != cut.v) fail("reads cut short read otherwise");
  if (!in_field_range(whole.h) || !in_field_range(whole.v)) fail("a value no field holds");
  if ((whole.h && whole.v) != report_read.warning.empty())
    fail("a warning that does not fit the fields: \"" + report_read.warning + "\"");

  // Two "%4d", where the text has no NUL for sscanf to stop at.
  if (bytes.find('\0') == std::string::npos) {
    int h = 0;
    int used = 0;
    if (std::sscanf(bytes.c_str(), "%4d%n", &h, &used) == 1) {
      if (whole.h != h) fail("H is not what %4d takes");
      int v = 0;
      const bool has_v = std::sscanf(bytes.c_str() + used, "%4d", &v) == 1;
      if (has_v != whole.v.has_value() || (has_v && *whole.v != v))
        fail("V is not what %4d takes after H");
    }
  }
  return 0;
}
