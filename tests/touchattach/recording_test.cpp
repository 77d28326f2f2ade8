// What --record writes before the events (the devices in evemu's format), the files it will
// not write over, and the device that cannot be made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/touchattach/attach_run.h"

namespace {

using namespace attach_test;

std::string zero_lines(const char* type, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string("B: ") + type + " 00 00 00 00 00 00 00 00\n";
  return out;
}

const std::string banner =
    "################################\n"
    "#      Waiting for events      #\n"
    "################################\n";

// B: lines of the types that come after EV_ABS, all empty.
const std::string rest_of_types = zero_lines("04", 1) + zero_lines("05", 1) + zero_lines("11", 1) +
                                  zero_lines("12", 1) + zero_lines("14", 1) + zero_lines("15", 2);

TEST(Recording, DescribesTheTouchScreenSizedByThePanel) {
  AttachRun run;
  run.options.panel_width_mm = 300;
  run.options.panel_height_mm = 225;
  ASSERT_EQ(run.run(3s), 0);
  // 1024 units over 300 mm would be 3.41 a millimetre, over 225 mm 4.55: spread over 1201 units
  // at 4 a millimetre and 1126 at 5, the size is the panel's.
  const std::string expected =
      "# EVEMU 1.3\n"
      "# Input device name: \"touchbench touch screen\"\n"
      "# Input device ID: bus 0x13 vendor 0x00 product 0x00 version 0x00\n"
      "# Size in mm: 300x225\n"
      "N: touchbench touch screen\n"
      "I: 0013 0000 0000 0000\n"
      "P: 02 00 00 00 00 00 00 00\n"
      "B: 00 0b 00 00 00 00 00 00 00\n" +
      zero_lines("01", 5) + "B: 01 00 04 00 00 00 00 00 00\n" + zero_lines("01", 6) +
      zero_lines("02", 1) + "B: 03 03 00 00 00 00 80 60 02\n" + rest_of_types +
      "A: 00 0 1200 0 0 4\n"
      "A: 01 0 1125 0 0 5\n"
      "A: 2f 0 0 0 0 0\n"
      "A: 35 0 1200 0 0 4\n"
      "A: 36 0 1125 0 0 5\n"
      "A: 39 0 65535 0 0 0\n" +
      banner;
  EXPECT_EQ(run.touch_text, expected);
  // The kernel's device was asked for the same.
  ASSERT_EQ(run.inputs.devices().size(), 1u);
  const pc::InputDescription& d = run.inputs.devices()[0].description;
  EXPECT_EQ(d.name, "touchbench touch screen");
  EXPECT_EQ(d.bus, pc::bus_rs232);
  EXPECT_TRUE(run.inputs.devices()[0].closed);
}

TEST(Recording, DescribesThePointerAndNamesTheDevices) {
  AttachRun run;
  run.options.name = "bench 7";
  run.ctl.relative_at(3s, 1, 1);
  ASSERT_EQ(run.run(4s), 0);
  const std::string head =
      "# EVEMU 1.3\n"
      "# Input device name: \"bench 7 pointer\"\n"
      "# Input device ID: bus 0x13 vendor 0x00 product 0x00 version 0x00\n"
      "N: bench 7 pointer\n"
      "I: 0013 0000 0000 0000\n"
      "P: 01 00 00 00 00 00 00 00\n"
      "B: 00 07 00 00 00 00 00 00 00\n" +
      zero_lines("01", 4) + "B: 01 00 00 01 00 00 00 00 00\n" + zero_lines("01", 7) +
      "B: 02 03 00 00 00 00 00 00 00\n" + zero_lines("03", 1) + rest_of_types + banner;
  EXPECT_EQ(run.pointer_text.substr(0, head.size()), head);
  EXPECT_EQ(run.touch_text.substr(0, 60).find("N: bench 7\n") != std::string::npos ||
                run.touch_text.find("\nN: bench 7\n") != std::string::npos,
            true);
  const auto& said = run.vpc.reports();
  EXPECT_EQ(said, (std::vector<std::string>{
                      "controller found on COM1: version 2.35, range 1024 x 1024",
                      "touch screen created as /dev/input/event5",
                      "recording the touch screen to " + run.options.record_path,
                      "pointer device created as /dev/input/event6",
                      "recording the pointer device to " + run.options.record_path + ".pointer",
                  }));
}

// A recording is written where nothing is, or over an earlier recording; a file of anything
// else, or a link, is left as it was, and the program ends with status 2.
TEST(Recording, WritesOverNothingButARecording) {
  struct Row {
    const char* name;
    std::function<void(const std::string&)> make;
    bool taken;
  };
  const Row rows[] = {
      {"nothing there", [](const std::string&) {}, true},
      {"an empty file", [](const std::string& p) { std::ofstream{p}; }, true},
      {"an earlier recording",
       [](const std::string& p) { std::ofstream(p) << "# EVEMU 1.3\nN: x\n"; }, true},
      {"notes", [](const std::string& p) { std::ofstream(p) << "my notes\n"; }, false},
      {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, false},
      {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
      {"a link to a recording",
       [](const std::string& p) {
         std::ofstream(p + ".real") << "# EVEMU 1.3\n";
         std::filesystem::create_symlink(p + ".real", p);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AttachRun run;
    row.make(run.options.record_path);
    std::error_code ec;
    const auto kind_before = std::filesystem::symlink_status(run.options.record_path, ec).type();
    const std::string before = kind_before == std::filesystem::file_type::regular
                                   ? test_support::file_text(run.options.record_path)
                                   : std::string();
    const int status = run.run(3s);
    if (row.taken) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(run.touch_text.rfind("# EVEMU 1.3\n", 0), 0u);
    } else {
      EXPECT_EQ(status, 2);
      EXPECT_EQ(std::filesystem::symlink_status(run.options.record_path, ec).type(), kind_before);
      if (kind_before == std::filesystem::file_type::regular) {
        EXPECT_EQ(test_support::file_text(run.options.record_path), before);
      }
      ASSERT_FALSE(run.vpc.reports().empty());
      EXPECT_EQ(run.vpc.reports().back().rfind(run.options.record_path + ": cannot record", 0), 0u)
          << run.vpc.reports().back();
    }
  }
}

// No kernel device: without --record that is the end (status 2, the reason said); with it the
// events are recorded all the same.
TEST(Recording, WithoutTheKernelsDeviceOnlyARecordingGoesOn) {
  {
    AttachRun run;
    run.options.record_path.clear();
    run.inputs.fail_with("/dev/uinput is missing");
    EXPECT_EQ(run.run(3s), 2);
    EXPECT_EQ(run.vpc.reports(),
              (std::vector<std::string>{"controller found on COM1: version 2.35, range 1024 x 1024",
                                        "cannot create the touch screen: /dev/uinput is missing"}));
  }
  {
    AttachRun run;
    run.inputs.fail_with("/dev/uinput is missing");
    run.ctl.stroke_at(3s, {{100, 100}, {200, 100}});
    EXPECT_EQ(run.run(4s), 0);
    EXPECT_EQ(
        events_of(run.touch_frames()),
        (std::vector<std::string>{"MT_TRACKING_ID 0, MT_X 200, MT_Y 100, BTN_TOUCH 1, X 200, Y 100",
                                  "MT_TRACKING_ID -1, BTN_TOUCH 0"}));
  }
}

// The controller is found and identified by the bench's own probe and handshake, and its
// range sizes the axes.
TEST(Connection, TheBenchsHandshakeAndTheControllersRange) {
  test_support::WorkDir dir;
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {.x_range = 4000, .y_range = 3000});
  sim::VirtualInputs inputs;
  vpc.keyboard.quit_at(3s);
  EXPECT_EQ(touchattach::run_touchattach(vpc.platform(), &inputs, {}), 0);
  EXPECT_EQ(ctl.commands_received(),
            "IQR"
            "Q"
            "VCSA");
  ASSERT_EQ(inputs.devices().size(), 1u);
  const auto& axes = inputs.devices()[0].description.axes;
  ASSERT_GE(axes.size(), 2u);
  EXPECT_EQ(axes[0].maximum, 3999);
  EXPECT_EQ(axes[1].maximum, 2999);
}

// No controller: said, and no device is made; status 2. Asked to end during the search: 0.
TEST(Connection, NoControllerIsTrouble) {
  {
    sim::VirtualPc vpc;
    sim::VirtualInputs inputs;
    vpc.keyboard.quit_at(10s);
    EXPECT_EQ(touchattach::run_touchattach(vpc.platform(), &inputs, {}), 2);
    EXPECT_EQ(vpc.reports(), (std::vector<std::string>{"no controller answers on COM1"}));
    EXPECT_TRUE(inputs.devices().empty());
  }
  {
    sim::VirtualPc vpc;
    sim::VirtualInputs inputs;
    vpc.keyboard.quit_at(500ms);
    EXPECT_EQ(touchattach::run_touchattach(vpc.platform(), &inputs, {}), 0);
    EXPECT_TRUE(vpc.reports().empty());
  }
}

}  // namespace
