// touchreport's page read back as a reader sees it: its words and where they stand (pdftotext
// -bbox), its pixels (pdftoppm), and the SVG's own text.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "devices/touch_controller.h"
#include "platform/sim/virtual_pc.h"
#include "tests/report/recorded.h"
#include "tests/support/file_text.h"
#include "tests/support/process.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using devices::TouchController;
using host_harness::Outcome;
using namespace std::chrono_literals;
using Points = std::vector<TouchController::Point>;

Outcome touchreport(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TOUCHREPORT};
  argv.insert(argv.end(), args.begin(), args.end());
  return host_harness::run_to_end(argv);
}

// A horizontal stroke at y from x0 to x1 in steps of 20, bowed by `bow` in its middle third.
Points across(uint16_t y, uint16_t x0 = 100, uint16_t x1 = 900, int bow = 0) {
  Points points = {{x0, y}};
  for (int x = x0; x <= x1; x += 20) {
    const bool middle = x > x0 + (x1 - x0) / 3 && x < x1 - (x1 - x0) / 3;
    points.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(y + (middle ? bow : 0))});
  }
  return points;
}

struct Scene {
  std::vector<Points> strokes;
  std::vector<std::pair<sim::Time, std::string>> keys;  // besides Linear mode at 2 s
};

// Records the scene in Linear mode into `name` in the current directory; the strokes 300 ms
// apart from 2.5 s on, Esc after the last.
void record(const std::string& name, const Scene& scene) {
  sim::VirtualPc vpc;
  vpc.set_time_limit(2h);
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  vpc.keyboard.type_at(2s, "/");
  for (const auto& [at, keys] : scene.keys) vpc.keyboard.type_at(at, keys);
  sim::Time at = 2500ms;
  for (const Points& points : scene.strokes) {
    ctl.stroke_at(at, points);
    at += 10ms * static_cast<int>(points.size()) + 300ms;
  }
  vpc.keyboard.type_at(at + 500ms, "\x1b");
  std::ofstream(name) << report_test::run_recorded(vpc);
}

struct Word {
  double x0, y0, x1, y1;
  std::string text;
};

// Every word of the PDF's one page with its box, in points from the top left.
std::vector<Word> words_of(const std::string& pdf) {
  const Outcome r =
      host_harness::run_to_end({host_harness::find_program("pdftotext"), "-bbox", pdf, "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Word> words;
  const std::regex word(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)"
      "</word>");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), word), end; it != end; ++it) {
    const std::smatch& m = *it;
    words.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
  }
  return words;
}

// "a" and "b" cover each other by more than a hair (the boxes of neighbouring lines touch).
bool covers(const Word& a, const Word& b) {
  const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const double h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  return w > 0.5 && h > 0.5;
}

void expect_no_word_covers_another(const std::vector<Word>& words) {
  for (size_t i = 0; i < words.size(); ++i)
    for (size_t k = i + 1; k < words.size(); ++k)
      EXPECT_FALSE(covers(words[i], words[k]))
          << "\"" << words[i].text << "\" at " << words[i].x0 << "," << words[i].y0 << " and \""
          << words[k].text << "\" at " << words[k].x0 << "," << words[k].y0;
}

// The page at 72 dots an inch as RGB rows, as pdftoppm draws it.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::string rgb;
  // Pixels in the box of points (x0, y0)-(x1, y1) that match.
  int count(double x0, double y0, double x1, double y1, bool (*match)(int r, int g, int b)) const {
    int n = 0;
    for (int y = static_cast<int>(y0); y < static_cast<int>(y1) && y < height; ++y) {
      for (int x = static_cast<int>(x0); x < static_cast<int>(x1) && x < width; ++x) {
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3;
        n += match(uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2]));
      }
    }
    return n;
  }
};

Pixmap render(const std::string& pdf) {
  const Outcome r = host_harness::run_to_end(
      {host_harness::find_program("pdftoppm"), "-r", "72", "-singlefile", pdf, "page"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string bytes = test_support::file_text("page.ppm");
  Pixmap p;
  int max = 0;
  int used = 0;
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &max, &used) != 3) return {};
  p.rgb = bytes.substr(static_cast<size_t>(used) + 1);
  return p;
}

bool strong_red(int r, int g, int b) {
  return r > 180 && g < 80 && b < 80;
}
bool dark_green(int r, int g, int b) {
  return g > 100 && r < 60 && b < 90;
}

class ReportPage : public ::testing::Test {
 protected:
  test_support::WorkDir dir_{"  12  12\n"};
};

// Every figure says its unit; the tolerances typed during the session stand in the header.
TEST_F(ReportPage, EveryFigureSaysItsUnitAndTheTypedTolerancesStandInTheHeader) {
  record("typed.txt", {.strokes = {across(200), across(500), across(800, 100, 900, 9)},
                       .keys = {{3500ms, "V5\r"}}});
  const Outcome r = touchreport({"--pdf", "typed.pdf", "typed.txt"});
  ASSERT_EQ(r.status, 1) << r.err << r.out;
  const Outcome text =
      host_harness::run_to_end({host_harness::find_program("pdftotext"), "typed.pdf", "-"});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* expected : {
           "range 1024 x 1024 controller units",              // the controller
           "H 12, V 12 controller units (from the capture)",  // the tolerances at the start
           "Typed",                                           // and those typed
           "deviation 9 > V 5 units",                         // the worst stroke
           "dev/tol",
           "max/rms units",
           "min/med/max Hz",         // the table's units
           "a cell: 64 x 64 units",  // the coverage map
           "interval in ms",
           "count",  // the histogram's axes
           "X 0 to 1024 from the left, Y 0 to 1024 from the top, in controller units",
           "max/rms: the largest distance and its root mean square",
       }) {
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
  }
  // The time of the entry, as the text report gives it.
  const Outcome table = touchreport({"typed.txt"});
  const std::regex typed_at("V 5 typed at ([0-9.]+) s");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(table.out, m, typed_at)) << table.out;
  EXPECT_NE(text.out.find("V 5 at " + m[1].str() + " s"), std::string::npos) << text.out;
}

// Failing strokes crowded into one corner: the 16 worst are labelled, each label where it
// covers no other word of the page, and the map of many failures is not a block of red.
TEST_F(ReportPage, LabelsCoverNoOtherWordAndManyFailuresStayReadable) {
  Scene crowded;
  for (int i = 0; i < 38; ++i)
    crowded.strokes.push_back(across(static_cast<uint16_t>(100 + 4 * i), 100, 400, 13 + i % 20));
  crowded.strokes.push_back(across(700));
  record("crowded.txt", crowded);
  ASSERT_EQ(touchreport({"--pdf", "crowded.pdf", "crowded.txt"}).status, 1);
  const std::vector<Word> words = words_of("crowded.pdf");
  ASSERT_GT(words.size(), 100u);
  expect_no_word_covers_another(words);
  int labels = 0;
  for (const Word& w : words) labels += std::regex_match(w.text, std::regex("#[0-9]+:"));
  EXPECT_EQ(labels, 16);
  // The worst of them, stroke 20 (32 over), is among the labelled; and each stroke's number
  // stands at its touch-down (39 strokes: few enough to number).
  EXPECT_NE(
      std::find_if(words.begin(), words.end(), [](const Word& w) { return w.text == "#20:"; }),
      words.end());

  // Seventy failing strokes packed into a band, 4 units apart, as an hour-long session packs
  // them: those beyond the 16 worst are drawn light, so that the band shows the worst strokes
  // in it instead of one block of red.
  Scene failing;
  for (int i = 0; i < 70; ++i)
    failing.strokes.push_back(across(static_cast<uint16_t>(300 + 4 * i), 60, 960, 13 + i % 3));
  record("failing.txt", failing);
  ASSERT_EQ(touchreport({"--pdf", "failing.pdf", "failing.txt"}).status, 1);
  expect_no_word_covers_another(words_of("failing.pdf"));
  const Pixmap page = render("failing.pdf");
  ASSERT_EQ(page.width, 596);
  // Inside the map (316 points square, its top below the header's six lines): the band is
  // about 278 by 86 points, some 24000 pixels at 72 dots an inch.
  const int red = page.count(40, 180, 348, 485, strong_red);
  EXPECT_GT(red, 1000);
  EXPECT_LT(red, 6000);  // drawn all in full red, some 12000
}

// An hour-like session of passing strokes over one failing stroke drawn before them: the pass
// is drawn light and the failure stands on top of it.
TEST_F(ReportPage, AFailureStandsOverThePassesDrawnAfterIt) {
  Scene scene;
  scene.strokes.push_back(across(500, 100, 900, 30));
  for (int i = 0; i < 150; ++i)
    scene.strokes.push_back(across(static_cast<uint16_t>(400 + (i % 50) * 4), 80, 940));
  record("hour.txt", scene);
  ASSERT_EQ(touchreport({"--pdf", "hour.pdf", "--svg", "hour.svg", "hour.txt"}).status, 1);
  const Pixmap page = render("hour.pdf");
  EXPECT_GT(page.count(40, 200, 350, 520, strong_red), 150);
  EXPECT_LT(page.count(40, 200, 350, 520, dark_green), 20);

  // cairo draws the SVG's text as outlines; the verdict and the controller are its title and
  // description, as text.
  const std::string svg = test_support::file_text("hour.svg");
  EXPECT_NE(svg.find("<title>Touch controller report</title>"), std::string::npos);
  EXPECT_NE(svg.find("<desc>FAIL  worst: stroke 1 (horizontal), deviation 30 &gt; V 12\n"
                     "COM1, version 2.35, range 1024 x 1024</desc>"),
            std::string::npos)
      << svg.substr(0, 600);
}

}  // namespace
