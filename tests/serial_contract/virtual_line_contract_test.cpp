// The serial line contract for the virtual PC's lines, in virtual time: one with a far end,
// the same inside the capture's recorder and inside a replay's line, and one the port table names
// nothing for.

#include <memory>

#include "sim/virtual_pc.h"
#include "tests/serial_contract/line_contract.h"

namespace {

using line_contract::Captured;
using line_contract::FarEnd;
using line_contract::Replayed;

class VirtualBench {
 public:
  static constexpr const char* name = "VirtualLine";
  static constexpr const char* capture_name = "CapturedVirtualLine";
  static constexpr const char* replay_name = "ReplayedVirtualLine";
  static constexpr bool present = true;
  static constexpr bool far_end_sees_format = true;
  static constexpr bool real_time = false;

  VirtualBench() {
    auto far_end = std::make_unique<FarEnd>();
    far_end_ = far_end.get();
    vpc_.attach_device(pc::com1, std::move(far_end));
  }

  pc::SerialLine& line() { return vpc_.platform().port(pc::com1); }
  void far_end_sends(std::string_view bytes) { far_end_->send(bytes); }
  std::string far_end_received() { return far_end_->bytes; }
  pc::LineSettings far_end_settings() { return far_end_->settings; }
  uint8_t far_end_modem_lines() { return far_end_->modem_lines; }
  size_t waiting() { return vpc_.line(pc::com1).bytes_waiting(); }
  // Five virtual seconds, a millisecond at a time.
  bool until(const std::function<bool()>& done) {
    for (int ms = 0; ms < 5000; ++ms) {
      if (done()) return true;
      vpc_.platform().clock.wait_ms(1);
    }
    return done();
  }

 protected:
  sim::VirtualPc vpc_;
  FarEnd* far_end_ = nullptr;
};

class AbsentVirtualBench : public VirtualBench {
 public:
  static constexpr const char* name = "AbsentVirtualLine";
  static constexpr const char* capture_name = "CapturedAbsentVirtualLine";
  static constexpr bool present = false;

  AbsentVirtualBench() { vpc_.make_absent(pc::com1); }
};

}  // namespace

namespace line_contract {

using VirtualLines = testing::Types<VirtualBench, Captured<VirtualBench>, Replayed<VirtualBench>,
                                    AbsentVirtualBench>;
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, LineContract, VirtualLines, BenchName);

}  // namespace line_contract
