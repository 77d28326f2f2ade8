#include "platform/capture/pc_events.h"

#include <charconv>
#include <string>
#include <utility>

#include "platform/capture/recorder.h"

namespace capture {

namespace {

Event pc_event(int64_t time_us, Kind kind) {
  Event event;
  event.time_us = time_us;
  event.port = port_pc;
  event.kind = kind;
  return event;
}

}  // namespace

std::string utc_time(std::time_t when) {
  std::tm utc{};
  char text[32];
  if (gmtime_r(&when, &utc) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) != 20)
    return "1970-01-01T00:00:00Z";
  return text;
}

void record_start(Recorder& recorder, std::string_view program, std::string_view version,
                  std::time_t started, std::optional<pc::Adapter> adapter) {
  const int64_t now = recorder.now();
  Event event = pc_event(now, Kind::program);
  event.text = std::string(program) + ' ' + std::string(version);
  recorder.record(event);
  event = pc_event(now, Kind::started);
  event.text = utc_time(started);
  recorder.record(event);
  if (!adapter) return;
  event = pc_event(now, Kind::video);
  event.text = *adapter == pc::Adapter::hercules ? "hercules" : "vga";
  recorder.record(event);
}

void record_panel(Recorder& recorder, const PanelDetails& details) {
  const int64_t now = recorder.now();
  for (const auto& [kind, text] :
       {std::pair{Kind::panel, &details.size}, std::pair{Kind::serial, &details.serial},
        std::pair{Kind::operator_name, &details.operator_name},
        std::pair{Kind::note, &details.note}}) {
    if (text->empty()) continue;
    Event event = pc_event(now, kind);
    event.text = *text;
    recorder.record(event);
  }
}

int CaptureConsole::recorded(int key) {
  if (key < 0) return key;
  Event event = pc_event(recorder_.now() - inner_.key_waited_us(), Kind::key);
  event.value = static_cast<uint32_t>(key);
  recorder_.record(event);
  return key;
}

std::optional<pc::GivenTolerances> CaptureLogbook::given_tolerances() {
  return inner_ ? inner_->given_tolerances() : std::nullopt;
}

void CaptureLogbook::tolerances_read(int16_t h, int16_t v) {
  Event event = pc_event(recorder_.now(), Kind::tolerances);
  event.h_tolerance = h;
  event.v_tolerance = v;
  recorder_.record(event);
  if (inner_) inner_->tolerances_read(h, v);
}

void CaptureLogbook::tolerance_set(char axis, int16_t value) {
  Event event = pc_event(recorder_.now(), Kind::tolerance);
  event.text = axis == 'V' ? "V" : "H";
  (axis == 'V' ? event.v_tolerance : event.h_tolerance) = value;
  recorder_.record(event);
  if (inner_) inner_->tolerance_set(axis, value);
}

namespace {

// A number as the capture writes it: the shortest form that reads back the same, with a dot
// whatever the locale.
std::string decimal(double value) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc{} ? std::string(text, end) : "0";
}

}  // namespace

std::optional<pc::GivenCalibration> CaptureLogbook::given_calibration() {
  return inner_ ? inner_->given_calibration() : std::nullopt;
}

void CaptureLogbook::calibration_started(const pc::GivenCalibration& calibration) {
  Event event = pc_event(recorder_.now(), Kind::calibration);
  event.value = static_cast<uint32_t>(calibration.grid);
  event.text = decimal(calibration.margin_percent) + ' ' +
               (calibration.has_panel ? decimal(calibration.panel_width_mm) + 'x' +
                                            decimal(calibration.panel_height_mm)
                                      : std::string("-"));
  if (calibration.has_limit) {
    event.text += ' ' + decimal(calibration.limit) + (calibration.limit_in_mm ? "mm" : "");
    if (calibration.has_misclick) event.text += ' ' + decimal(calibration.misclick_percent);
  }
  recorder_.record(event);
  if (inner_) inner_->calibration_started(calibration);
}

void CaptureLogbook::target_shown(int number, double x, double y) {
  Event event = pc_event(recorder_.now(), Kind::target);
  event.value = static_cast<uint32_t>(number);
  event.text = decimal(x) + ' ' + decimal(y);
  recorder_.record(event);
  if (inner_) inner_->target_shown(number, x, y);
}

void CaptureLogbook::point_taken(int number, double x, double y) {
  Event event = pc_event(recorder_.now(), Kind::point);
  event.value = static_cast<uint32_t>(number);
  event.text = decimal(x) + ' ' + decimal(y);
  recorder_.record(event);
  if (inner_) inner_->point_taken(number, x, y);
}

}  // namespace capture
