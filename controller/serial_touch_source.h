#pragma once
// The serial touch controller as a touch source: the reports the decoder completes on the
// link's hooked port, counted by the touch rule (touch_rule.h), one contact, each sample timed
// by the arrival of its report (the program's clock when the decoder completes it). Its
// relative reports move its pointer; a reply or a clear command in the stream is no touch.
//
// The program finds the controller and shakes hands with it (probe.h), then tells the source
// what the handshake learnt; after the line is lost, it does so again once it has found the
// controller anew, and the source says `back`.
//
//   controller::SerialTouchSource touches(link);
//   touches.identified(controller::handshake(link, probe));
//   controller::TouchEvent e;
//   while (touches.next(e)) take(e);

#include <optional>

#include "controller/link.h"
#include "controller/probe.h"
#include "controller/touch_rule.h"
#include "controller/touch_source.h"

namespace controller {

class SerialTouchSource final : public TouchSource {
 public:
  explicit SerialTouchSource(Link& link) : link_(link) {}

  // The controller the handshake identified, on the port it left hooked. After a loss the
  // next event is `back`.
  void identified(const Identity& id);

  TouchIdentity identity() const override;
  TouchAxes axes() const override;
  bool next(TouchEvent& event) override;
  bool waiting() const override;
  bool touch_under_way() const override { return controller::touch_under_way(countdown_); }
  int64_t last_sample_us() const override { return last_sample_us_; }
  void forget_touches() override;

 private:
  Link& link_;
  Identity id_;
  bool lost_ = false;
  std::optional<TouchEvent> pending_;  // an event that follows the one just given
  int16_t countdown_ = touch_armed;
  bool down_ = false;
  int64_t last_sample_us_ = 0;
};

}  // namespace controller
