#pragma once
// The bench's search for the controller and its handshake, re-enacted from the capture's line
// events: the receive ring the bytes wait in, the polls of the probe and of the handshake that
// take them one at a time, the steps from R to A, and each connection attempt with its outcome.
// It also holds the decoder, which takes every byte from the ring, and counts what came over
// each port's wire; the reports it takes go to the listener.

#include <cstddef>
#include <cstdint>
#include <deque>

#include "controller/report_decoder.h"
#include "platform/capture/format.h"
#include "report/reading/screen.h"
#include "report/reading/session_facts.h"

namespace report {

class Connection {
 public:
  // What the connection tells the rest of the reading.
  class Listener {
   public:
    // A search for the controller starts: the first port's probe.
    virtual void attempt_started() = 0;
    // The handshake's last command: the test loop takes over.
    virtual void found(int64_t time_us) = 0;
    // Neither port answered: "Controller Error !".
    virtual void not_found() = 0;
    // The test loop's port let go: Reset, or the end of the program.
    virtual void let_go(int64_t time_us) = 0;
    // A report taken from the ring, of any kind: a touch report, a reply.
    virtual void report(int16_t kind, const Sample& s) = 0;

   protected:
    ~Listener() = default;
  };

  // The attempts, the controller found and the handshakes completed go into facts; screen is
  // the one the reading follows.
  Connection(SessionFacts& facts, const Screen& screen, Listener& listener)
      : facts_(facts), screen_(screen), listener_(listener) {}

  void port_event(const capture::Event& e);
  // The bytes waiting in the ring, taken by whoever reads them now.
  void drain(int64_t time_us);
  // The test loop's connection ends, by Reset or not: the next search starts from the probe.
  void end(int64_t time_us, bool reset);
  // The error screen's retry: the probe again.
  void retry();
  // After the last event: an attempt without an outcome ends there, and the session's wire is
  // the controller's port's.
  void finish(int64_t end_us);
  // The attempt under way or the last one, from 1; 0 before the first.
  int attempt_number() const { return static_cast<int>(facts_.attempts.size()); }

 private:
  // Where the connection flow stands, which tells who takes the bytes from the ring: the polls
  // of the probe and the handshake take one byte each, 20 ms apart; the handshake's start
  // empties the ring; its 1200-baud phase discards bytes up to the controller's ready byte; the
  // test loop takes every byte as it comes.
  enum class Step { probing, range_polls, flush, await_ready, between, version_polls, c_polls };

  // A received byte waiting in the bench's receive ring.
  struct RingByte {
    int64_t time_us = 0;
    uint8_t port = 0;
    uint8_t byte = 0;
  };

  // One port's line as the program set it, and what came over it.
  struct PortState {
    bool at_9600 = false;  // the line is at 9600 8N1, the controller's stream
    bool at_1200 = false;  // the handshake's 1200 7N1
    bool hooked = false;
    int64_t last_rx_us = 0;  // received bytes never go back in time, even in a damaged capture
    Wire wire;
  };

  void hooked(int port, int64_t time_us);
  void released(int port, int64_t time_us);
  void command(int port, uint32_t command, int64_t time_us);
  void received(int port, uint8_t byte, int64_t time_us);

  // One byte taken from the ring. True when it completed a controller reply (x and y set).
  bool decode(const RingByte& rb, int16_t& x, int16_t& y);
  // A further byte of a relative report, while one is under way: true when it was taken so.
  bool relative_byte(const RingByte& rb, PortState& p);
  bool report(const controller::DecodedByte& d, int64_t time_us, PortState& p, int16_t& x,
              int16_t& y);

  void start_polls(int count, int64_t time_us);
  void run_polls(int64_t time_us);
  void end_polls(int64_t time_us);
  void reply(int16_t x, int16_t y);

  void begin_attempt(int64_t time_us);
  void start_test_loop(int port, int64_t time_us);

  SessionFacts& facts_;
  const Screen& screen_;
  Listener& listener_;
  PortState ports_[2];
  int current_port_ = -1;  // the port of the connection in the test loop

  // The bench's receive ring and decoder, one for both ports.
  std::deque<RingByte> ring_;
  // The bytes in the ring are taken in the order they came, whichever port they came from: a
  // byte is never earlier than the one before it, even in a damaged capture.
  int64_t ring_time_us_ = 0;
  controller::Decoder decoder_;
  int relative_left_ = 0;  // further bytes of a relative report still to come
  int64_t relative_last_us_ = 0;
  // Bytes that belonged to no message, or a cut report, came since the last report began.
  bool out_of_step_ = false;

  // The connection flow.
  Step step_ = Step::probing;
  int probe_port_ = -1;  // the port being probed or shaken hands with
  int polls_left_ = 0;
  int64_t next_poll_us_ = 0;
  bool has_range_ = false;
  int x_range_ = 0;
  int y_range_ = 0;
  bool has_version_ = false;
  int version_major_ = 0;
  int version_minor_ = 0;
  bool ready_seen_ = false;
  bool attempt_open_ = false;  // an attempt is under way and has no outcome yet
};

}  // namespace report
