// touchcal's flow: the screen, the controller found and identified with the controller link, the
// targets taken one by one, the figures, the files, the last screen, the way out.

#include <cmath>
#include <memory>

#include "controller/serial_port.h"
#include "controller/serial_touch_source.h"
#include "panel/matrix_file.h"
#include "platform/whole_file.h"
#include "touchcal/screens.h"
#include "touchcal/targets.h"
#include "touchcal/touchcal.h"

namespace touchcal {

namespace {

constexpr int key_backspace = 0x08;
constexpr int key_esc = 0x1B;
// How long a loop that found nothing to do lets the machine idle; a key or a byte ends it.
constexpr uint32_t idle_wait_ms = 100;

// Where a key or a touch leaves the flow.
enum class Flow { go_on, look_again, end };

// The next key byte, or 0 for none; an extended key (00h and its scan code) is read whole
// and counts as none, as do the keys touchcal does not use.
int poll_key(Touchcal& t) {
  pc::Console& console = t.pc.console;
  if (!console.key_waiting()) return 0;
  const int key = console.read_key();
  if (key == 0) {
    console.read_key();
    return 0;
  }
  return key;
}

bool asked_to_end(Touchcal& t) {
  return t.pc.console.quit_requested();
}

// The mode the adapter draws in: VGA 640 × 480 or Hercules 720 × 348.
void start_screen(Touchcal& t) {
  const int16_t mode = t.pc.video.adapter() == pc::Adapter::hercules ? pc::mode_hercules_graphics
                                                                     : pc::mode_vga_graphics;
  t.pc.video.set_mode(mode);
  t.width = t.pc.video.width();
  t.height = t.pc.video.height();
}

void end_screen(Touchcal& t) {
  t.pc.video.set_mode(pc::mode_default);
  if (t.port.hooked) controller::port_close(t);
}

void trouble(Touchcal& t, std::string why) {
  t.result.status = status_trouble;
  t.result.why = std::move(why);
}

// COM1, then COM2, and the handshake on the one that answered. False when the program is to
// end (no controller and Esc, or asked to end).
bool connect(Touchcal& t) {
  for (;;) {
    t.stage = Stage::looking;
    show_looking(t);
    controller::forget_received(t);
    const controller::Probe probe = controller::find_controller(t);
    if (asked_to_end(t)) {
      trouble(t, "ended before the controller was found");
      return false;
    }
    if (probe.found) {
      t.identity = controller::handshake(t, probe);
      if (t.identity.ended) {
        trouble(t, "ended before the controller was identified");
        return false;
      }
      if (probe.x_range <= 0 || probe.y_range <= 0) {
        trouble(t, "the controller gave a coordinate range of " + std::to_string(probe.x_range) +
                       " x " + std::to_string(probe.y_range) + ": nothing to calibrate");
        return false;
      }
      t.ranges = {probe.x_range, probe.y_range};
      auto touches = std::make_unique<controller::SerialTouchSource>(t);
      touches->identified(t.identity);
      t.touches = std::move(touches);
      t.result.port = probe.port;
      t.result.version_major = t.identity.version_major;
      t.result.version_minor = t.identity.version_minor;
      return true;
    }
    t.stage = Stage::no_controller;
    show_no_controller(t);
    for (;;) {
      const int key = t.pc.console.read_key();
      if (key == pc::key_quit || key == key_esc) {
        trouble(t, "no controller answered on COM1 or COM2");
        return false;
      }
      if (key == 'r' || key == 'R') break;
    }
  }
}

void show_current_target(Touchcal& t) {
  t.stage = Stage::targets;
  restart_hold(t.hold, t.touches->touch_under_way());
  t.prompt = Prompt::touch;
  show_target(t);
  if (t.pc.logbook && t.taken.size() < t.targets.size()) {
    const panel::Point target = t.targets[t.taken.size()];
    t.pc.logbook->target_shown(static_cast<int>(t.taken.size()) + 1, target.x, target.y);
  }
}

// The grid: the settings', or a recorded session's; the logbook is told which.
void start_calibration(Touchcal& t) {
  Settings& s = t.settings;
  if (!t.pc.logbook) return;
  if (const auto given = t.pc.logbook->given_calibration()) {
    s.grid = given->grid;
    s.margin_percent = given->margin_percent;
    s.panel.reset();
    if (given->has_panel) s.panel = panel::PanelSize{given->panel_width_mm, given->panel_height_mm};
    // The recording's limit judges its replay, and its misclick distance refuses the touches
    // it refused; a recording made before they were kept takes the command line's.
    if (given->has_limit) s.accuracy = panel::Length{given->limit, given->limit_in_mm};
    if (given->has_misclick) s.misclick_percent = given->misclick_percent;
    // A limit in millimetres needs the panel's size.
    if (!s.panel && s.accuracy && s.accuracy->millimetres) s.accuracy.reset();
  }
  pc::GivenCalibration started;
  started.grid = s.grid;
  started.margin_percent = s.margin_percent;
  if (s.panel) {
    started.has_panel = true;
    started.panel_width_mm = s.panel->width_mm;
    started.panel_height_mm = s.panel->height_mm;
  }
  // The limit the verdict will use, so that a report of the capture judges as touchcal does.
  started.has_limit = true;
  started.limit = accuracy_limit(s, t.ranges);
  started.limit_in_mm = s.accuracy && s.accuracy->millimetres && s.panel;
  started.has_misclick = true;
  started.misclick_percent = s.misclick_percent;
  t.pc.logbook->calibration_started(started);
}

void write_one(Touchcal& t, const char* what, const std::string& path, const std::string& text,
               bool fitted) {
  if (path.empty()) return;
  WrittenFile file{what, path, {}};
  if (!fitted) {
    file.error = "no calibration to write";
  } else {
    file.error = pc::write_file_whole(path, text);
  }
  t.result.files.push_back(std::move(file));
}

// The last target taken: the figures, the verdict, the files, the last screen.
void finish(Touchcal& t) {
  const Settings& s = t.settings;
  Result& r = t.result;
  r.figures = panel::calibrate(t.taken, t.ranges);
  const double limit = accuracy_limit(s, t.ranges);
  const bool in_mm = s.accuracy && s.accuracy->millimetres && s.panel;
  r.pass = in_mm ? panel::passes_mm(r.figures, limit, t.ranges, *s.panel)
                 : panel::passes(r.figures, limit);
  r.completed = true;
  r.run.grid = s.grid;
  r.run.margin_percent = s.margin_percent;
  r.run.ranges = t.ranges;
  r.run.panel = s.panel;
  r.run.limit_units.reset();
  r.run.limit_mm.reset();
  (in_mm ? r.run.limit_mm : r.run.limit_units) = limit;
  r.run.pass = r.pass;

  const bool fitted = r.figures.fit.status == panel::FitStatus::fitted;
  const panel::Matrix& m = r.figures.fit.matrix;
  const panel::ScreenSize screen = s.screen.value_or(panel::ScreenSize{t.width, t.height});
  r.files.clear();
  write_one(t, "matrix", s.matrix_file, panel::matrix_file_text(m), fitted);
  write_one(t, "udev rule", s.udev_file, panel::udev_rule_text(m, s.device_name), fitted);
  write_one(t, "xorg snippet", s.xorg_file, panel::xorg_snippet_text(m, s.device_name), fitted);
  write_one(t, "pointercal", s.pointercal_file, panel::pointercal_text(m, t.ranges, screen),
            fitted);
  write_one(t, "JSON", s.json_file, panel::json_text(r.run, r.figures), true);
  bool all_written = true;
  for (const auto& f : r.files) all_written = all_written && f.error.empty();
  r.status = !all_written ? status_trouble : r.pass ? status_pass : status_fail;
  r.why.clear();
  for (const auto& f : r.files)
    if (!f.error.empty())
      r.why += (r.why.empty() ? "" : "; ") + f.path + ": not written: " + f.error;

  t.stage = Stage::last_screen;
  show_last_screen(t);
}

// A touch event while a target is shown.
void take_touch(Touchcal& t, const controller::TouchEvent& event) {
  const double still = 0.01 * t.ranges.larger();
  panel::Point point;
  switch (feed_hold(t.hold, event, still, point)) {
    case HoldOutcome::none:
      return;
    case HoldOutcome::moved:
    case HoldOutcome::too_short:
      t.prompt = Prompt::hold_still;
      show_prompt(t);
      return;
    case HoldOutcome::taken:
      break;
  }
  const panel::Point target = t.targets[t.taken.size()];
  // From the fifth target on, the fit of the points so far says where the touch belongs.
  if (t.taken.size() >= 4) {
    panel::Point expected;
    if (panel::expected_raw(t.taken, t.ranges, target, expected) &&
        std::hypot(point.x - expected.x, point.y - expected.y) >
            t.settings.misclick_percent / 100 * t.ranges.larger()) {
      t.prompt = Prompt::too_far;
      show_prompt(t);
      return;
    }
  }
  t.taken.push_back({target, point});
  if (t.pc.logbook) t.pc.logbook->point_taken(static_cast<int>(t.taken.size()), point.x, point.y);
  if (t.taken.size() == t.targets.size()) {
    finish(t);
  } else {
    show_current_target(t);
  }
}

// The targets until Esc (or the end asked for). Returns at the way out.
void calibrate(Touchcal& t) {
  start_calibration(t);
  t.targets = grid_targets(t.settings.grid, t.settings.margin_percent);
  t.taken.clear();
  t.hold = Hold{};
  t.touches->forget_touches();
  show_current_target(t);
  for (;;) {
    controller::TouchEvent event;
    const bool touched = t.touches->next(event);
    if (t.stage == Stage::targets && touched) take_touch(t, event);
    const int key = poll_key(t);
    if (key == key_esc || asked_to_end(t)) {
      if (t.stage != Stage::last_screen) {
        t.result.completed = false;
        t.result.files.clear();
        trouble(t, "ended before the last target: nothing written");
      }
      return;
    }
    // The last screen stays as it is until Esc: its files are written.
    const bool targets_shown = t.stage == Stage::targets;
    if (targets_shown && key == key_backspace && !t.taken.empty()) {
      t.taken.pop_back();
      show_current_target(t);
    } else if (targets_shown && (key == 'r' || key == 'R')) {
      t.taken.clear();
      show_current_target(t);
    }
    if (!touched && key == 0 && !t.touches->waiting()) t.pc.console.idle(idle_wait_ms);
  }
}

}  // namespace

double accuracy_limit(const Settings& settings, panel::Ranges ranges) {
  if (!settings.accuracy) return panel::default_limit_units(ranges);
  return settings.accuracy->value;
}

Result run_touchcal(pc::Pc& machine, const Settings& settings) {
  // The records hold the 5000-byte ring: on the heap, once.
  auto t = std::make_unique<Touchcal>(machine, settings);
  start_screen(*t);
  if (connect(*t)) calibrate(*t);
  end_screen(*t);
  return t->result;
}

}  // namespace touchcal
