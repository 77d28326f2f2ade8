#include "report/reading/ts_def_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "controller/tolerance_fields.h"
#include "platform/files.h"

namespace report {
namespace {

class TsDefFile final : public controller::TsDefBytes {
 public:
  explicit TsDefFile(int fd) : fd_(fd) {}
  int64_t read_at(int64_t offset, void* bytes, size_t count) override {
    for (;;) {
      const ssize_t got = ::pread(fd_, bytes, count, offset);
      if (got >= 0 || errno != EINTR) return got;
    }
  }

 private:
  int fd_;
};

}  // namespace

TsDefRead read_ts_def(const char* path) {
  TsDefRead read;
  pc::FileError error;
  const int fd = pc::open_regular(path, O_RDONLY, 0, error);
  if (fd < 0) {
    read.error = pc::describe(error);
    return read;
  }
  TsDefFile file(fd);
  const controller::ToleranceFields fields = controller::read_tolerance_fields(file);
  ::close(fd);
  read.tolerances = {fields.h.value_or(0), fields.v.value_or(0)};
  if (!fields.h || !fields.v) {
    read.warning = std::string("no ") +
                   (fields.h   ? "V"
                    : fields.v ? "H"
                               : "H and V") +
                   " tolerance in it: taken as 0, as touchtest takes it";
  }
  return read;
}

}  // namespace report
