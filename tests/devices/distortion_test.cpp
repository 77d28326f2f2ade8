// The controller whose panel is out of true: the distortion's text, where a finger is
// reported, and the noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "devices/catalog.h"
#include "devices/touch_controller.h"
#include "sim/virtual_pc.h"
#include "tests/devices/wire_log.h"

namespace {

using devices::Distortion;
using devices::TouchController;
using namespace std::chrono_literals;

TEST(Distortion, TextNamesTheDistortion) {
  struct Row {
    const char* text;
    Distortion want;
  };
  const Row rows[] = {
      {"", {}},
      {"swap", {.swap = true}},
      {"invert-x,invert-y", {.invert_x = true, .invert_y = true}},
      {"rotate=3", {.rotate_deg = 3}},
      {"rotate=-90", {.rotate_deg = -90}},
      {"scale=0.95x1.02", {.scale_x = 0.95, .scale_y = 1.02}},
      {"scale=-1x1", {.scale_x = -1}},
      {"offset=20x-15.5", {.offset_x = 20, .offset_y = -15.5}},
      {"noise=2,seed=7", {.noise_sigma = 2, .seed = 7}},
      {"seed=7,noise=2,offset=1x2,scale=2x3,rotate=1.5,invert-y,invert-x,swap",
       {true, true, true, 1.5, 2, 3, 1, 2, 2, 7}},
  };
  for (const Row& row : rows) {
    Distortion d;
    std::string why;
    EXPECT_TRUE(devices::parse_distortion(row.text, d, why)) << row.text << ": " << why;
    EXPECT_EQ(d, row.want) << row.text;
  }
}

// The keys that --help and the completion offer are the text's: each one listed is taken (a
// key that wants a value says what value), and a key that is none of them is refused with the
// same list.
TEST(Distortion, TheKeysListedAreTheKeysTaken) {
  std::vector<std::string> listed;
  for (size_t at = 0; at < devices::distortion_keys.size();) {
    const size_t end =
        std::min(devices::distortion_keys.find(' ', at), devices::distortion_keys.size());
    listed.emplace_back(devices::distortion_keys.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(listed.size(), 8u);
  std::string none_of;
  for (const std::string& key : listed) {
    Distortion d;
    std::string why;
    if (key.ends_with('=')) {
      EXPECT_FALSE(devices::parse_distortion(key, d, why)) << key;
      EXPECT_NE(why.find("\" wants "), std::string::npos) << key << ": " << why;
    } else {
      EXPECT_TRUE(devices::parse_distortion(key, d, why)) << key << ": " << why;
    }
    none_of += (none_of.empty() ? "" : ", ") + key;
  }
  Distortion d;
  std::string why;
  EXPECT_FALSE(devices::parse_distortion("tilt=3", d, why));
  EXPECT_EQ(why, "\"tilt=3\" is none of " + none_of);
}

TEST(Distortion, TextThatNamesNoneIsRefusedWithTheReason) {
  struct Row {
    const char* text;
    const char* why;
  };
  const Row rows[] = {
      {"rotat=3",
       "\"rotat=3\" is none of rotate=, scale=, offset=, swap, invert-x, invert-y, "
       "noise=, seed="},
      {"rotate=", "\"rotate=\" wants degrees from -360 to 360, e.g. rotate=3"},
      {"rotate=3deg", "\"rotate=3deg\" wants degrees from -360 to 360, e.g. rotate=3"},
      {"rotate=400", "\"rotate=400\" wants degrees from -360 to 360, e.g. rotate=3"},
      {"scale=2", "\"scale=2\" wants SXxSY, neither 0, e.g. scale=0.95x1.02"},
      {"scale=0x1", "\"scale=0x1\" wants SXxSY, neither 0, e.g. scale=0.95x1.02"},
      {"scale=1,5x1", "\"scale=1\" wants SXxSY, neither 0, e.g. scale=0.95x1.02"},
      {"offset=nanx1", "\"offset=nanx1\" wants DXxDY in controller units, e.g. offset=20x-15"},
      {"noise=-1", "\"noise=-1\" wants a standard deviation in controller units, e.g. noise=2"},
      {"seed=x", "\"seed=x\" wants a whole number, e.g. seed=7"},
      {"seed=-1", "\"seed=-1\" wants a whole number, e.g. seed=7"},
      {"swap=1", "\"swap=1\" takes no value"},
      {"swap,swap", "\"swap\" is given twice"},
      {"rotate=1,rotate=2", "\"rotate\" is given twice"},
      {"swap,",
       "\"\" is none of rotate=, scale=, offset=, swap, invert-x, invert-y, noise=, seed="},
  };
  for (const Row& row : rows) {
    Distortion d{.rotate_deg = 7};
    std::string why;
    EXPECT_FALSE(devices::parse_distortion(row.text, d, why)) << row.text;
    EXPECT_EQ(why, row.why) << row.text;
    EXPECT_EQ(d.rotate_deg, 7) << "left as it was: " << row.text;
  }
  std::string why;
  EXPECT_EQ(devices::make_device("controller:rotat=3", why), nullptr);
  EXPECT_EQ(why.substr(0, 9), "\"rotat=3\"");
  auto made = devices::make_device("controller:rotate=3,noise=2", why);
  auto* controller = dynamic_cast<TouchController*>(made.get());
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->settings().distortion, (Distortion{.rotate_deg = 3, .noise_sigma = 2}));
  EXPECT_TRUE(devices::is_builtin_name("controller:swap"));
  EXPECT_FALSE(devices::is_builtin_name("controller;swap"));
}

TEST(Distortion, WhereAFingerIsReported) {
  struct Row {
    const char* name;
    Distortion d;
    uint16_t x_range, y_range;
    TouchController::Position finger, want;
  };
  const Row rows[] = {
      {"none", {}, 1024, 1024, {100.25, 900}, {100.25, 900}},
      {"swap across the ranges", {.swap = true}, 1024, 512, {512, 64}, {128, 256}},
      {"invert-x", {.invert_x = true}, 1024, 512, {100, 50}, {924, 50}},
      {"invert-y", {.invert_y = true}, 1024, 512, {100, 50}, {100, 462}},
      // Right of the centre goes below it: clockwise on a screen whose y runs down.
      {"rotate=90", {.rotate_deg = 90}, 1024, 1024, {612, 512}, {512, 612}},
      {"rotate=180", {.rotate_deg = 180}, 1024, 1024, {612, 412}, {412, 612}},
      {"scale about the centre",
       {.scale_x = 2, .scale_y = 0.5},
       1024,
       1024,
       {612, 612},
       {712, 562}},
      {"offset", {.offset_x = 10, .offset_y = -20}, 1024, 1024, {100, 100}, {110, 80}},
      {"swap, then invert, turn, scale and offset",
       {.swap = true, .invert_x = true, .rotate_deg = 90, .scale_x = 2, .offset_y = 5},
       1024,
       1024,
       {512, 612},
       // swap (612, 512), invert-x (412, 512), turn (512, 412), scale (512, 412), offset
       {512, 417}},
  };
  for (const Row& row : rows) {
    const auto got = TouchController::distorted(row.d, row.finger, row.x_range, row.y_range);
    EXPECT_NEAR(got.x, row.want.x, 1e-9) << row.name;
    EXPECT_NEAR(got.y, row.want.y, 1e-9) << row.name;
  }
}

struct Reported {
  uint8_t status;
  int x, y;
};

std::vector<Reported> reports_of(const sim::VirtualLine& line) {
  std::vector<Reported> out;
  const auto bytes = devices_test::bytes_from(line);
  for (size_t i = 0; i + 5 <= bytes.size(); i += 5)
    out.push_back({bytes[i], bytes[i + 1] << 7 | bytes[i + 2], bytes[i + 3] << 7 | bytes[i + 4]});
  return out;
}

std::vector<Reported> finger_reports(Distortion d, std::vector<TouchController::Position> path,
                                     bool live = false) {
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, TouchController::Settings{.distortion = d});
  auto& line = vpc.line(pc::com1);
  line.preset({9600, 8, pc::Parity::none, 1}, 0, 0);
  if (live) {
    const auto p = path.front();
    vpc.call_at(10ms, [&ctl, p] { ctl.touch_down(uint16_t(p.x), uint16_t(p.y)); });
    vpc.call_at(10ms + 10ms * static_cast<int>(path.size()) - 5ms, [&] { ctl.touch_up(); });
  } else {
    ctl.finger_at(10ms, path);
  }
  vpc.platform().clock.wait_ms(static_cast<int>(20 + 10 * path.size()));
  return reports_of(line);
}

TEST(Distortion, TheFingerIsReportedRoundedAndWithinTheRange) {
  const Distortion offset{.offset_x = 30.4, .offset_y = -40.6};
  for (bool live : {false, true}) {
    const auto r = finger_reports(offset, {{100, 100}, {100, 100}, {100, 100}}, live);
    ASSERT_EQ(r.size(), 4u) << live;
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].status, i + 1 < r.size() ? 0xC2 : 0xC0);
      EXPECT_EQ(r[i].x, 130);
      EXPECT_EQ(r[i].y, 59);
    }
  }
  // Pushed beyond the panel's edges, the reports stay on them.
  const auto edge = finger_reports({.offset_x = -50, .offset_y = 80}, {{20, 1000}});
  ASSERT_EQ(edge.size(), 2u);
  EXPECT_EQ(edge[0].x, 0);
  EXPECT_EQ(edge[0].y, 1024);
  // The cues that give raw reports are not distorted.
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(
      pc::com1, TouchController::Settings{.distortion = {.invert_x = true}});
  vpc.line(pc::com1).preset({9600, 8, pc::Parity::none, 1}, 0, 0);
  ctl.stroke_at(10ms, {{100, 200}});
  vpc.platform().clock.wait_ms(50);
  EXPECT_EQ(reports_of(vpc.line(pc::com1))[0].x, 100);
}

TEST(Distortion, NoiseIsGaussianAndSeeded) {
  const std::vector<TouchController::Position> held(2000, {512, 512});
  const auto a = finger_reports({.noise_sigma = 2, .seed = 7}, held);
  const auto b = finger_reports({.noise_sigma = 2, .seed = 7}, held);
  const auto c = finger_reports({.noise_sigma = 2, .seed = 8}, held);
  ASSERT_EQ(a.size(), 2001u);
  double sx = 0, sy = 0, sxx = 0, syy = 0;
  bool same = true, differs = false;
  for (size_t i = 0; i < a.size(); ++i) {
    same = same && a[i].x == b[i].x && a[i].y == b[i].y;
    differs = differs || a[i].x != c[i].x || a[i].y != c[i].y;
    sx += a[i].x - 512, sy += a[i].y - 512;
    sxx += (a[i].x - 512) * (a[i].x - 512), syy += (a[i].y - 512) * (a[i].y - 512);
  }
  EXPECT_TRUE(same) << "the same seed gives the same reports";
  EXPECT_TRUE(differs) << "another seed gives others";
  const double n = static_cast<double>(a.size());
  EXPECT_NEAR(sx / n, 0, 0.2);
  EXPECT_NEAR(sy / n, 0, 0.2);
  // Rounding adds 1/12 of a unit squared to sigma squared.
  EXPECT_NEAR(std::sqrt(sxx / n), std::sqrt(4 + 1.0 / 12), 0.15);
  EXPECT_NEAR(std::sqrt(syy / n), std::sqrt(4 + 1.0 / 12), 0.15);
}

}  // namespace
