// The files a calibration is written to, checked against the formats their readers document:
// the matrix file (read back as touchattach reads it), libinput's udev property, the xorg
// options, tslib's pointercal and the JSON; every number with a dot under any locale.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "panel/figures.h"
#include "panel/matrix_file.h"
#include "panel/millimetres.h"
#include "panel/outputs.h"

namespace {

using panel::Matrix;

const Matrix turned{{1.0234567891, -0.0523359562, 0.0150000001, 0.0523359562, 0.9876, -0.02}};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// -?[0-9]+(\.[0-9]+)?: digits, with a dot and more digits after them.
bool plain_decimal(const std::string& text) {
  size_t i = text.starts_with('-') ? 1 : 0;
  const size_t digits = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == digits) return false;
  if (i == text.size()) return true;
  if (text[i] != '.' || i + 1 == text.size()) return false;
  for (++i; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Six or nine numbers as a reader of the format takes them: strtod in the C locale, each
// separated from the next by a single space, every one finite.
std::vector<double> numbers_of(const std::string& text) {
  std::vector<double> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t space = text.find(' ', start);
    const std::string field =
        text.substr(start, space == std::string::npos ? space : space - start);
    EXPECT_TRUE(plain_decimal(field)) << "\"" << field << "\" in \"" << text << "\"";
    out.push_back(std::strtod(field.c_str(), nullptr));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return out;
}

TEST(MatrixFile, WrittenAndReadBack) {
  const Matrix rows[] = {panel::identity_matrix, turned, Matrix{{-1, 0, 1, 0, -1, 1}},
                         Matrix{{0, 1, 0, -1, 0, 1}}, Matrix{{-0.0, 1e-17, 123.5, 0, 1, -1e-11}}};
  for (const Matrix& m : rows) {
    const std::string text = panel::matrix_file_text(m);
    ASSERT_EQ(text.back(), '\n');
    ASSERT_EQ(lines_of(text).size(), 1u);
    const auto values = numbers_of(text.substr(0, text.size() - 1));
    ASSERT_EQ(values.size(), 6u);
    std::string why;
    const auto back = panel::parse_matrix_text(text, why);
    ASSERT_TRUE(back) << why;
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(back->m[i], m.m[i], 5e-11) << text;
      EXPECT_EQ(back->m[i], values[i]);
    }
  }
  EXPECT_EQ(panel::matrix_file_text(panel::identity_matrix), "1 0 0 0 1 0\n");
  EXPECT_EQ(panel::matrix_numbers(Matrix{{-0.0, -1e-12, 0.5, -0.25, 2, 0}}), "0 0 0.5 -0.25 2 0");
}

TEST(MatrixFile, WhatIsReadAndWhatIsRefused) {
  struct Row {
    const char* text;
    bool read;
    const char* why;
  };
  const Row rows[] = {
      {"1 0 0 0 1 0\n", true, ""},
      {"1 0 0 0 1 0", true, ""},
      {"  1\t0 0  0 1 0 \r\n", true, ""},
      {"1.5e-3 0 0 0 1 0\n", true, ""},
      {"1 0 0 0 1\n", false, "5 numbers, not 6"},
      {"1 0 0 0 1 0 0\n", false, "7 numbers, not 6"},
      {"\n", false, "0 numbers, not 6"},
      {"", false, "0 numbers, not 6"},
      {"1,0 0 0 0 1 0\n", false, "\"1,0\" is not a finite number"},
      {"1 0 0 0 1 nan\n", false, "\"nan\" is not a finite number"},
      {"1 0 0 0 1 inf\n", false, "\"inf\" is not a finite number"},
      {"1 0 0 0 1 1e999\n", false, "\"1e999\" is not a finite number"},
      {"+1 0 0 0 1 0\n", false, "\"+1\" is not a finite number"},
      {"1 0 0 0 1 0\n1 0 0 0 1 0\n", false, "more than one line"},
      {"1 0 0\n0 1 0\n", false, "more than one line"},
  };
  for (const Row& row : rows) {
    std::string why;
    const auto m = panel::parse_matrix_text(row.text, why);
    EXPECT_EQ(m.has_value(), row.read) << row.text;
    EXPECT_EQ(why, row.why) << row.text;
  }
}

TEST(MatrixFile, OnlyARegularFileIsRead) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("panel_matrix_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = dir / "matrix", fifo = dir / "fifo", big = dir / "big";
  std::ofstream(file) << "0.5 0 0.25 0 0.5 0.25\n";
  std::ofstream(big) << std::string(5000, ' ') << "1 0 0 0 1 0\n";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(file, dir / "link");

  struct Row {
    std::string path;
    bool read;
    std::string why;
  };
  const Row rows[] = {
      {file, true, ""},
      {dir / "link", true, ""},
      {fifo, false, "not a regular file"},  // and it does not block
      {dir.string(), false, "not a regular file"},
      {"/dev/null", false, "not a regular file"},
      {dir / "absent", false, "No such file or directory"},
      {big, false, "longer than a matrix file (4 KiB)"},
  };
  for (const Row& row : rows) {
    std::string why;
    const auto m = panel::read_matrix_file(row.path, why);
    EXPECT_EQ(m.has_value(), row.read) << row.path;
    EXPECT_EQ(why, row.why) << row.path;
    if (m) {
      EXPECT_EQ(panel::matrix_numbers(*m), "0.5 0 0.25 0 0.5 0.25");
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(CalibrationFiles, UdevRuleSetsLibinputsPropertyOnTheNamedDevice) {
  const std::string text = panel::udev_rule_text(turned, panel::default_device_name);
  const auto lines = lines_of(text);
  ASSERT_FALSE(lines.empty());
  int rules = 0;
  for (const auto& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    ++rules;
    // One rule: comma-separated KEY=="value" matches and one ENV{}= assignment.
    const std::string head =
        "ACTION==\"add|change\", SUBSYSTEM==\"input\", KERNEL==\"event*\", "
        "ATTRS{name}==\"touchbench touch screen\", ENV{LIBINPUT_CALIBRATION_MATRIX}=\"";
    ASSERT_EQ(line.substr(0, head.size()), head);
    ASSERT_EQ(line.back(), '"') << line;
    const std::string numbers = line.substr(head.size(), line.size() - head.size() - 1);
    ASSERT_EQ(numbers.find('"'), std::string::npos) << line;
    const auto values = numbers_of(numbers);
    ASSERT_EQ(values.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(values[i], turned.m[i], 1e-10);
  }
  EXPECT_EQ(rules, 1);
  EXPECT_NE(text.find("/etc/udev/rules.d/"), std::string::npos);
  EXPECT_NE(panel::udev_rule_text(turned, "Panel 7").find("ATTRS{name}==\"Panel 7\""),
            std::string::npos);
}

TEST(CalibrationFiles, DeviceNamesThatCannotStandInARule) {
  for (const char* name :
       {"", "a\"b", "a\\b", "line\nbreak", "tab\there", "glob*", "any?", "set[1]", "one|other"})
    EXPECT_NE(panel::device_name_problem(name), "") << name;
  for (const char* name : {"touchbench touch screen", "ELO Serial (COM2) v2.91", "ÄÖÜ panel"})
    EXPECT_EQ(panel::device_name_problem(name), "") << name;
}

TEST(CalibrationFiles, XorgSnippetHasOneSectionPerDriver) {
  const auto lines = lines_of(panel::xorg_snippet_text(turned, "touchbench touch screen"));
  std::vector<std::string> body;
  for (const auto& line : lines)
    if (!line.empty() && line[0] != '#') body.push_back(line);
  // Nine numbers, the third row 0 0 1.
  auto nine = [&](const std::string& line, const std::string& option) {
    const std::string head = "\tOption \"" + option + "\" \"";
    ASSERT_EQ(line.substr(0, head.size()), head) << line;
    ASSERT_EQ(line.back(), '"');
    const auto values = numbers_of(line.substr(head.size(), line.size() - head.size() - 1));
    ASSERT_EQ(values.size(), 9u) << line;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(values[i], turned.m[i], 1e-10);
    EXPECT_EQ(values[6], 0);
    EXPECT_EQ(values[7], 0);
    EXPECT_EQ(values[8], 1);
  };
  ASSERT_EQ(body.size(), 14u);
  for (int s = 0; s < 2; ++s) {
    const auto* l = &body[s * 7];
    EXPECT_EQ(l[0], "Section \"InputClass\"");
    EXPECT_EQ(l[1].substr(0, 13), "\tIdentifier \"");
    EXPECT_EQ(l[2], "\tMatchProduct \"touchbench touch screen\"");
    EXPECT_EQ(l[3], "\tMatchIsTouchscreen \"on\"");
    EXPECT_EQ(l[4], s == 0 ? "\tMatchDriver \"libinput\"" : "\tMatchDriver \"evdev\"");
    nine(l[5], s == 0 ? "CalibrationMatrix" : "TransformationMatrix");
    EXPECT_EQ(l[6], "EndSection");
  }
}

TEST(CalibrationFiles, PointercalMapsRawUnitsToScreenPixels) {
  const panel::Ranges ranges{4096, 2048};
  const panel::ScreenSize screen{800, 600};
  const auto lines = lines_of(panel::pointercal_text(turned, ranges, screen));
  ASSERT_EQ(lines.size(), 1u);
  // Nine integers separated by single spaces.
  size_t fields = 0;
  for (size_t start = 0; start <= lines[0].size();) {
    const size_t space = std::min(lines[0].find(' ', start), lines[0].size());
    const std::string field = lines[0].substr(start, space - start);
    EXPECT_TRUE(plain_decimal(field) && field.find('.') == std::string::npos) << lines[0];
    ++fields;
    start = space + 1;
  }
  EXPECT_EQ(fields, 9u) << lines[0];
  std::istringstream in(lines[0]);
  long long a[7], width, height;
  for (auto& v : a) in >> v;
  in >> width >> height;
  EXPECT_EQ(a[6], 65536);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  // tslib's linear filter: x = (a2 + a0·x + a1·y) / a6, y = (a5 + a3·x + a4·y) / a6.
  for (panel::Point raw : {panel::Point{0, 0}, {4096, 2048}, {1000, 1500}, {3000, 100}}) {
    const double px = double(a[2] + a[0] * raw.x + a[1] * raw.y) / double(a[6]);
    const double py = double(a[5] + a[3] * raw.x + a[4] * raw.y) / double(a[6]);
    const panel::Point want = panel::apply(turned, panel::normalised(raw, ranges));
    // Each coefficient is rounded to a 65536th: at most half of one per unit of the sum.
    const double rounding = 0.5 * (1 + raw.x + raw.y) / 65536;
    EXPECT_NEAR(px, want.x * 800, rounding);
    EXPECT_NEAR(py, want.y * 600, rounding);
  }
  EXPECT_EQ(panel::parse_screen_size("640x480")->width, 640);
  EXPECT_EQ(panel::parse_screen_size("1920X1080")->height, 1080);
  for (const char* bad :
       {"", "640", "640x", "x480", "0x480", "-640x480", "640x480x", "6.4x480", "99999x480"})
    EXPECT_FALSE(panel::parse_screen_size(bad)) << bad;
}

TEST(CalibrationFiles, PanelSizesAndLengths) {
  const auto size = panel::parse_panel_size("304.5x228");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width_mm, 304.5);
  EXPECT_EQ(size->height_mm, 228);
  for (const char* bad : {"", "300", "300x", "x200", "0x200", "-3x2", "3,5x2", "nanx2", "3x2mm"})
    EXPECT_FALSE(panel::parse_panel_size(bad)) << bad;
  EXPECT_FALSE(panel::parse_length("1.5mm")->value != 1.5);
  EXPECT_TRUE(panel::parse_length("1.5mm")->millimetres);
  EXPECT_FALSE(panel::parse_length("12")->millimetres);
  for (const char* bad : {"", "mm", "0", "-1", "1,5", "1.5 mm", "inf"})
    EXPECT_FALSE(panel::parse_length(bad)) << bad;
  // 10 units right on a 1024-unit, 300 mm axis and 10 down on a 512-unit, 200 mm axis.
  const panel::Ranges ranges{1024, 512};
  const panel::PanelSize panel_size{300, 200};
  EXPECT_NEAR(panel::distance_mm({10, 10}, ranges, panel_size),
              std::hypot(10 * 300.0 / 1024, 10 * 200.0 / 512), 1e-12);
}

TEST(CalibrationFiles, JsonHoldsEveryFigure) {
  const panel::Ranges ranges{1024, 1024};
  std::vector<panel::TakenPoint> points;
  for (double y : {0.1, 0.5, 0.9})
    for (double x : {0.1, 0.5, 0.9})
      points.push_back({{x, y}, {x * 1000 + 12 + (x == 0.5 && y == 0.5 ? 7 : 0), y * 1010 - 3}});
  const auto figures = panel::calibrate(points, ranges);
  panel::CalibrationRun run;
  run.grid = 3;
  run.ranges = ranges;
  run.panel = panel::PanelSize{300, 200};
  run.limit_mm = 1.5;
  run.pass = true;
  const auto j = nlohmann::json::parse(panel::json_text(run, figures));
  EXPECT_EQ(j["format"], "touchcal 1");
  EXPECT_EQ(j["grid"], 3);
  EXPECT_EQ(j["margin_percent"], 10);
  EXPECT_EQ(j["panel_size_mm"]["width"], 300);
  EXPECT_TRUE(j["limit"]["units"].is_null());
  EXPECT_EQ(j["limit"]["mm"], 1.5);
  EXPECT_EQ(j["fit"], "fitted");
  ASSERT_EQ(j["matrix"].size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(j["matrix"][i].get<double>(), figures.fit.matrix.m[i]);
  ASSERT_EQ(j["targets"].size(), 9u);
  const auto& centre = j["targets"][4];
  EXPECT_EQ(centre["number"], 5);
  EXPECT_EQ(centre["point"]["x"], 519);
  EXPECT_EQ(centre["leave_one_out"]["units"].get<double>(),
            panel::length(figures.targets[4].leave_one_out));
  EXPECT_EQ(centre["leave_one_out"]["mm"].get<double>(),
            panel::distance_mm(figures.targets[4].leave_one_out, ranges, *run.panel));
  EXPECT_EQ(j["summary"]["after"]["units"]["rms"].get<double>(), figures.after.rms);
  EXPECT_EQ(j["summary"]["leave_one_out"]["units"]["p95"].get<double>(), figures.leave_one_out.p95);
  EXPECT_TRUE(j["summary"]["before"]["mm"].is_object());
  EXPECT_EQ(j["verdict"], "PASS");

  // Without a fit: no matrix, no figures after, and said so.
  const auto line =
      panel::calibrate(std::vector<panel::TakenPoint>(points.begin(), points.begin() + 3), ranges);
  run.panel.reset();
  run.pass = false;
  const auto k = nlohmann::json::parse(panel::json_text(run, line));
  EXPECT_EQ(k["fit"], "collinear");
  EXPECT_TRUE(k["matrix"].is_null());
  EXPECT_TRUE(k["targets"][0]["after"].is_null());
  EXPECT_TRUE(k["targets"][0]["before"]["mm"].is_null());
  EXPECT_TRUE(k["summary"]["after"]["units"].is_null());
  EXPECT_EQ(k["verdict"], "FAIL");
}

// The same texts under a locale whose decimal mark is a comma. The locale is made for the
// test by the build (localedef into the build tree) and found through LOCPATH.
TEST(CalibrationFiles, EveryNumberHasADotUnderACommaLocale) {
  const panel::Ranges ranges{1024, 768};
  std::vector<panel::TakenPoint> points;
  for (double y : {0.1, 0.5, 0.9})
    for (double x : {0.1, 0.5, 0.9}) points.push_back({{x, y}, {x * 1003.25, y * 771.5 + x * 3}});
  const auto figures = panel::calibrate(points, ranges);
  panel::CalibrationRun run;
  run.ranges = ranges;
  run.panel = panel::PanelSize{300.5, 200.25};
  run.limit_units = 10.5;
  auto all = [&] {
    return panel::matrix_file_text(figures.fit.matrix) +
           panel::udev_rule_text(figures.fit.matrix, "x") +
           panel::xorg_snippet_text(figures.fit.matrix, "x") +
           panel::pointercal_text(figures.fit.matrix, ranges, {640, 480}) +
           panel::json_text(run, figures);
  };
  const std::string in_c = all();
  std::string why;
  const auto read_in_c = panel::parse_matrix_text(panel::matrix_file_text(figures.fit.matrix), why);

  ::setenv("LOCPATH", TB_TEST_LOCALE_DIR, 1);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    ::unsetenv("LOCPATH");
    GTEST_SKIP() << "no de_DE.UTF-8 locale in " TB_TEST_LOCALE_DIR
                    " (localedef and the locales package make it)";
  }
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ(probe, "0,5");  // the locale is in force
  const std::string in_de = all();
  const auto read_in_de =
      panel::parse_matrix_text(panel::matrix_file_text(figures.fit.matrix), why);
  const auto size = panel::parse_panel_size("300.5x200.25");
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");

  EXPECT_EQ(in_de, in_c);
  ASSERT_TRUE(read_in_de && read_in_c);
  EXPECT_EQ(read_in_de->m, read_in_c->m);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width_mm, 300.5);
  EXPECT_NE(in_c.find("0."), std::string::npos);
}

}  // namespace
