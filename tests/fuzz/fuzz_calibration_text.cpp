// The calibration texts that come from outside: a matrix file's content (touchattach reads
// what touchcal, or anyone, wrote) and a built-in controller's distortion from --com1. Neither
// may crash; a matrix read is six finite numbers that write back and read again the same to
// within the ten decimals written; a distortion read is within the ranges it promises.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devices/touch_controller.h"
#include "panel/matrix_file.h"

namespace {

void fail(const char* what) {
  __builtin_printf("%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  if (const auto m = panel::parse_matrix_text(text, why)) {
    for (double v : m->m)
      if (!std::isfinite(v)) fail("a matrix read holds a number that is not finite");
    std::string again_why;
    const auto again = panel::parse_matrix_text(panel::matrix_file_text(*m), again_why);
    if (!again) fail("a matrix written does not read back");
    // Written with ten decimals: half a unit of the tenth at most, which a number exactly
    // halfway (0.02345678915) reaches, with the binary form's own error beside it.
    for (size_t i = 0; i < 6; ++i)
      if (std::fabs(again->m[i] - m->m[i]) > 5.001e-11 * std::max(1.0, std::fabs(m->m[i])))
        fail("a matrix written reads back as other numbers");
  } else if (why.empty()) {
    fail("a matrix refused without a reason");
  }

  devices::Distortion d;
  why.clear();
  if (devices::parse_distortion(text, d, why)) {
    if (!(std::fabs(d.rotate_deg) <= 360) || d.scale_x == 0 || d.scale_y == 0 ||
        !(std::fabs(d.scale_x) <= 100) || !(std::fabs(d.scale_y) <= 100) ||
        !(std::fabs(d.offset_x) <= 65535) || !(std::fabs(d.offset_y) <= 65535) ||
        !(d.noise_sigma >= 0 && d.noise_sigma <= 4096))
      fail("a distortion read is beyond its ranges");
    // Where a finger is reported stays a number.
    const auto p = devices::TouchController::distorted(d, {512, 512}, 1024, 1024);
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) fail("a distorted position is no number");
  } else if (why.empty()) {
    fail("a distortion refused without a reason");
  }
  return 0;
}
