#pragma once
// What every pc::SerialLine does, whatever is behind it: one typed suite, instantiated for the
// virtual line (serial_contract/), and for the tty on a pseudo-terminal, the built-in port and
// the line with nothing behind it (host_serial/), each also inside the capture's recorder.
//
// A suite's type parameter is a bench: it opens one line and plays its far end.
//
//   struct Bench {
//     static constexpr const char* name;       // names the instantiation
//     static constexpr bool present;           // false: nothing behind the line
//     static constexpr bool far_end_sees_format;  // false: the far end sees the speed only
//     static constexpr bool real_time;         // the line runs on threads of its own
//     pc::SerialLine& line();
//     void far_end_sends(std::string_view bytes);
//     std::string far_end_received();          // what reached the far end so far
//     pc::LineSettings far_end_settings();     // as the far end last saw them
//     uint8_t far_end_modem_lines();           // DTR 01h, RTS 02h as the far end sees them
//     size_t waiting();                        // received, neither delivered nor read yet
//     bool until(const std::function<bool()>& done);  // lets time pass until done(), or
//                                                     // gives up after a generous while
//   };

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devices/wire.h"
#include "platform/capture/capture_line.h"
#include "platform/capture/format.h"
#include "platform/capture/recorder.h"
#include "platform/capture/replay.h"
#include "platform/serial.h"

namespace line_contract {

// A far end that keeps what it is told and sends what it is asked to.
class FarEnd : public devices::Device {
 public:
  void received(uint8_t byte) override { bytes.push_back(static_cast<char>(byte)); }
  void line_settings_changed(const pc::LineSettings& s) override { settings = s; }
  void modem_lines_changed(bool dtr, bool rts) override {
    modem_lines = (dtr ? pc::mcr_dtr : 0) | (rts ? pc::mcr_rts : 0);
  }
  void send(std::string_view text) {
    for (char c : text) wire_->send(static_cast<uint8_t>(c));
  }

  std::string bytes;
  pc::LineSettings settings;
  uint8_t modem_lines = 0;
};

// The program's receive handler: collects the bytes handed to it. A slow one takes a
// millisecond over each byte, with the interrupt lock held, so that a release finds a
// delivery under way; once told that release() has returned it counts every call as late.
class Handler {
 public:
  static void handle(void* context, uint8_t byte) {
    auto& self = *static_cast<Handler*>(context);
    if (self.released_) ++self.late_;
    {
      std::lock_guard lock(self.mutex_);
      self.bytes_.push_back(static_cast<char>(byte));
    }
    if (self.slow_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (self.released_) ++self.late_;  // still running when release() had returned
  }
  void hook(pc::SerialLine& line) { line.hook(&Handler::handle, this); }
  std::string bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  void set_slow(bool slow) { slow_ = slow; }
  void release_returned() { released_ = true; }
  int late() const { return late_; }

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
  std::atomic<bool> slow_{false};
  std::atomic<bool> released_{false};
  std::atomic<int> late_{0};
};

// A bench's line inside the capture's recorder.
template <class Inner>
class Captured : public Inner {
 public:
  static constexpr const char* name = Inner::capture_name;
  pc::SerialLine& line() { return capture_; }

 private:
  capture::Recorder recorder_{[] { return int64_t{0}; }, 1024};
  capture::CaptureLine capture_{Inner::line(), recorder_, 0};
};

// A bench's line inside a replay's, which counts what it hands to the program.
template <class Inner>
class Replayed : public Inner {
 public:
  static constexpr const char* name = Inner::replay_name;
  pc::SerialLine& line() { return replay_line_; }

 private:
  struct NoFace : capture::ReplayFace {
    int64_t now_us() override { return 0; }
    void idle_until(int64_t) override {}
    void drop_typed_keys() override {}
  };
  NoFace face_;
  capture::Replay replay_{std::vector<capture::Event>{}, face_};
  capture::ReplayLine replay_line_{Inner::line(), replay_};
};

struct BenchName {
  template <class Bench>
  static std::string GetName(int) {
    return Bench::name;
  }
};

template <class Bench>
class LineContract : public testing::Test {
 protected:
  pc::SerialLine& line() { return bench.line(); }

  // Opens the line as the programs do, with the gate open.
  void open_with_interrupts() {
    line().set_line_settings(pc::line_settings_from_bios(pc::bios_9600_8n1));
    handler.hook(line());
    line().set_interrupt_enable(pc::ier_received_data);
    line().set_modem_control(pc::mcr_out2);
  }

  // A polled receive gets byte next, or, when others_first, after bytes that came before it.
  // On a line with nothing behind it, nothing comes.
  void expect_polled(char byte, bool others_first = false) {
    if constexpr (Bench::present) {
      std::string got;
      EXPECT_TRUE(bench.until([&] {
        for (int b = line().receive(); b >= 0; b = line().receive()) {
          got.push_back(static_cast<char>(b));
          if (b == static_cast<uint8_t>(byte)) return true;
        }
        return false;
      })) << "polled "
          << testing::PrintToString(got);
      if (!others_first) {
        EXPECT_EQ(got, std::string(1, byte));
      }
    } else {
      EXPECT_EQ(line().receive(), -1);
    }
  }

  // A byte with a bounded wait for the transmitter, as the programs send.
  bool send(uint8_t byte) {
    if (!bench.until([&] { return line().transmitter_empty(); })) return false;
    line().transmit(byte);
    return true;
  }

  Bench bench;
  Handler handler;
};

TYPED_TEST_SUITE_P(LineContract);

// What the program set reads back exactly; the far end runs at it.
TYPED_TEST_P(LineContract, SettingsReadBackAsWrittenAndTheFarEndRunsAtThem) {
  const pc::LineSettings rows[] = {
      pc::line_settings_from_bios(pc::bios_9600_8n1),
      pc::line_settings_from_bios(pc::bios_1200_7n1),
      pc::mouse_probe_line,
      {2400, 7, pc::Parity::even, 2},
      {19200, 8, pc::Parity::odd, 1},
  };
  for (const pc::LineSettings& settings : rows) {
    SCOPED_TRACE(pc::describe(settings));
    this->line().set_line_settings(settings);
    EXPECT_EQ(this->line().line_settings(), settings);
    if constexpr (TypeParam::present) {
      EXPECT_TRUE(this->bench.until([&] {
        const pc::LineSettings seen = this->bench.far_end_settings();
        return TypeParam::far_end_sees_format ? seen == settings : seen.baud == settings.baud;
      })) << "the far end runs at "
          << pc::describe(this->bench.far_end_settings());
    }
  }
}

// MCR and IER read back as written, every bit; DTR and RTS reach the far end, OUT2 does not.
TYPED_TEST_P(LineContract, RegistersReadBackAsWrittenAndDtrRtsReachTheFarEnd) {
  for (const uint8_t mcr : {0x08, 0x09, 0x0B, 0x0A, 0x1F, 0x03, 0x00}) {
    SCOPED_TRACE(testing::Message() << "MCR " << std::hex << int{mcr});
    this->line().set_modem_control(mcr);
    EXPECT_EQ(this->line().modem_control(), mcr);
    if constexpr (TypeParam::present) {
      EXPECT_TRUE(this->bench.until([&] {
        return this->bench.far_end_modem_lines() == (mcr & (pc::mcr_dtr | pc::mcr_rts));
      })) << "the far end sees "
          << int{this->bench.far_end_modem_lines()};
    }
  }
  for (const uint8_t ier : {0x01, 0x0F, 0x02, 0x00}) {
    this->line().set_interrupt_enable(ier);
    EXPECT_EQ(this->line().interrupt_enable(), ier);
  }
}

// The handler gets a byte only while it is hooked, IER bit 0 is set and OUT2 is on; otherwise
// the byte waits for a polled receive.
TYPED_TEST_P(LineContract, DeliversOnlyWhileHookedWithIerBit0AndOut2) {
  struct Row {
    const char* what;
    bool hooked;
    uint8_t ier, mcr;
    bool delivered;
  };
  const Row rows[] = {
      {"all three", true, 0x01, 0x08, true},
      {"with DTR, RTS and the other IER bits", true, 0x0F, 0x0B, true},
      {"IER bit 0 off", true, 0x0E, 0x0B, false},
      {"OUT2 off", true, 0x01, 0x03, false},
      {"not hooked", false, 0x01, 0x08, false},
      {"all three again", true, 0x01, 0x08, true},
  };
  this->line().set_line_settings(pc::line_settings_from_bios(pc::bios_9600_8n1));
  char byte = 'a';
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    this->line().release();
    this->line().set_interrupt_enable(row.ier);
    this->line().set_modem_control(row.mcr);
    if (row.hooked) this->handler.hook(this->line());
    const std::string before = this->handler.bytes();
    this->bench.far_end_sends(std::string(1, byte));
    if (row.delivered && TypeParam::present) {
      EXPECT_TRUE(this->bench.until([&] { return this->handler.bytes() == before + byte; }))
          << "handed " << this->handler.bytes();
    } else {
      this->expect_polled(byte);
      EXPECT_EQ(this->handler.bytes(), before);
    }
    ++byte;
  }
}

// Bytes that came before a hook, unhooked or hooked with the gate closed, never reach the
// handler: neither the new one nor the old.
TYPED_TEST_P(LineContract, HookingDiscardsWhatCameBefore) {
  for (const bool hooked_before : {false, true}) {
    SCOPED_TRACE(hooked_before ? "hooked with IER off" : "not hooked");
    Handler old;
    this->line().release();
    this->line().set_line_settings(pc::line_settings_from_bios(pc::bios_9600_8n1));
    this->line().set_modem_control(pc::mcr_out2);
    this->line().set_interrupt_enable(0);
    if (hooked_before) old.hook(this->line());
    this->bench.far_end_sends("xy");
    if constexpr (TypeParam::present) {
      ASSERT_TRUE(this->bench.until([&] { return this->bench.waiting() == 2; }))
          << this->bench.waiting() << " waiting";
    }
    const std::string had = this->handler.bytes();
    this->handler.hook(this->line());
    this->line().set_interrupt_enable(pc::ier_received_data);
    EXPECT_EQ(this->bench.waiting(), 0u);
    this->bench.far_end_sends("z");
    if constexpr (TypeParam::present) {
      EXPECT_TRUE(this->bench.until([&] { return this->handler.bytes() == had + "z"; }))
          << "handed " << this->handler.bytes();
    }
    EXPECT_EQ(this->line().receive(), -1);
    EXPECT_EQ(this->handler.bytes(), TypeParam::present ? had + "z" : "");
    EXPECT_EQ(old.bytes(), "");
  }
}

// Bytes that came while the handler was hooked with the gate shut (IER bit 0 or OUT2 off)
// raise the interrupt once the gate opens, in the order they came, as a UART's pending cause
// does when its interrupt is enabled.
TYPED_TEST_P(LineContract, WhatWaitedWhileHookedIsDeliveredWhenTheGateOpens) {
  struct Row {
    const char* what;
    uint8_t ier_shut, mcr_shut;  // the gate shut
    uint8_t ier_open, mcr_open;  // written in this order: IER, then MCR
  };
  const Row rows[] = {
      {"IER bit 0 set last", 0x00, 0x08, 0x01, 0x08},
      {"OUT2 set last", 0x01, 0x03, 0x01, 0x0B},
  };
  this->line().set_line_settings(pc::line_settings_from_bios(pc::bios_9600_8n1));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    this->line().release();
    this->line().set_interrupt_enable(row.ier_shut);
    this->line().set_modem_control(row.mcr_shut);
    this->handler.hook(this->line());
    const std::string before = this->handler.bytes();
    this->bench.far_end_sends("ab");
    if constexpr (TypeParam::present) {
      ASSERT_TRUE(this->bench.until([&] { return this->bench.waiting() == 2; }))
          << this->bench.waiting() << " waiting";
    }
    EXPECT_EQ(this->handler.bytes(), before);
    this->line().set_interrupt_enable(row.ier_open);
    this->line().set_modem_control(row.mcr_open);
    if constexpr (TypeParam::present) {
      EXPECT_TRUE(this->bench.until([&] { return this->handler.bytes() == before + "ab"; }))
          << "handed " << this->handler.bytes();
    }
    EXPECT_EQ(this->line().receive(), -1);
  }
}

// After release() returns no delivery is under way and none begins, though bytes keep coming;
// they wait for a polled receive. Release leaves the line settings, IER and MCR alone.
TYPED_TEST_P(LineContract, ReleaseStopsDeliveryBeforeItReturns) {
  this->open_with_interrupts();
  this->line().set_line_settings({115200, 8, pc::Parity::none, 1});
  this->line().set_modem_control(pc::mcr_out2 | pc::mcr_dtr);
  this->handler.set_slow(TypeParam::real_time);
  this->bench.far_end_sends(std::string(64, 's'));
  if constexpr (TypeParam::present) {
    ASSERT_TRUE(this->bench.until([&] { return !this->handler.bytes().empty(); }));
  }
  this->line().release();
  this->handler.release_returned();
  const std::string at_release = this->handler.bytes();
  this->bench.far_end_sends("z");
  this->expect_polled('z', true);
  EXPECT_EQ(this->handler.bytes(), at_release);
  EXPECT_EQ(this->handler.late(), 0);
  EXPECT_EQ(this->line().line_settings(), (pc::LineSettings{115200, 8, pc::Parity::none, 1}));
  EXPECT_EQ(this->line().interrupt_enable(), pc::ier_received_data);
  EXPECT_EQ(this->line().modem_control(), pc::mcr_out2 | pc::mcr_dtr);
}

// A send waits for the transmitter a bounded while and transmit() never blocks: bytes sent so
// reach the far end in order; a line with nothing behind it never reports its transmitter
// empty; a flood written without waiting returns (the bytes a UART had no room for are lost).
TYPED_TEST_P(LineContract, SendIsBoundedAndTransmitNeverBlocks) {
  this->open_with_interrupts();
  const std::string bytes = std::string("V\x00\xff\x0d", 4) + "IQR";
  for (const char c : bytes) {
    EXPECT_EQ(this->send(static_cast<uint8_t>(c)), TypeParam::present);
  }
  if constexpr (TypeParam::present) {
    EXPECT_TRUE(this->bench.until([&] { return this->bench.far_end_received() == bytes; }))
        << "the far end has " << testing::PrintToString(this->bench.far_end_received());
  } else {
    EXPECT_FALSE(this->line().transmitter_empty());
  }
  for (int i = 0; i < 20000; ++i) this->line().transmit(static_cast<uint8_t>(i));
}

REGISTER_TYPED_TEST_SUITE_P(LineContract, SettingsReadBackAsWrittenAndTheFarEndRunsAtThem,
                            RegistersReadBackAsWrittenAndDtrRtsReachTheFarEnd,
                            DeliversOnlyWhileHookedWithIerBit0AndOut2,
                            HookingDiscardsWhatCameBefore,
                            WhatWaitedWhileHookedIsDeliveredWhenTheGateOpens,
                            ReleaseStopsDeliveryBeforeItReturns,
                            SendIsBoundedAndTransmitNeverBlocks);

}  // namespace line_contract
