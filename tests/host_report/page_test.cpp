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

#include "tests/host_report/page_reading.h"
#include "tests/support/file_text.h"
#include "tests/support/process.h"
#include "tests/support/work_dir.h"

namespace {

using host_harness::Outcome;
using page_reading::across;
using page_reading::dark_green;
using page_reading::Pixmap;
using page_reading::record;
using page_reading::render;
using page_reading::Scene;
using page_reading::strong_red;
using page_reading::touchreport;
using page_reading::Word;
using page_reading::words_of;
using namespace std::chrono_literals;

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
  page_reading::expect_no_word_covers_another(words);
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
  page_reading::expect_no_word_covers_another(words_of("failing.pdf"));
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

// With the panel's size and identity: the identity heads the page, every distance has its mm
// beside it, and the wider table still covers nothing.
TEST_F(ReportPage, MillimetresAndThePanelsIdentityReadBack) {
  record("bowed.txt", {.strokes = {across(200), across(500, 100, 900, 20)}});
  ASSERT_EQ(touchreport({"--pdf", "mm.pdf", "--panel-size", "256x192", "--serial", "SN-4711",
                         "--operator", "J. Smith", "--note", "after the rework", "bowed.txt"})
                .status,
            1);
  const Outcome text =
      host_harness::run_to_end({host_harness::find_program("pdftotext"), "mm.pdf", "-"});
  ASSERT_EQ(text.status, 0) << text.err;
  // 256 mm over 1024 units: 0.25 mm a unit; the stroke strays by 20 units against V 12.
  for (const char* expected :
       {"serial SN-4711; operator J. Smith; note after the rework",
        "256 x 192 mm (from --panel-size)", "H 3.00 mm, V 2.25 mm",
        "deviation 20 > V 12 units (3.75 mm against 2.25 mm)", "20/12 (3.75)"}) {
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
  }
  const std::vector<Word> words = words_of("mm.pdf");
  page_reading::expect_no_word_covers_another(words);
  // The identity comes first, under the title.
  const auto y_of = [&](const std::string& word) {
    const auto it =
        std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.text == word; });
    return it == words.end() ? 1e9 : it->y0;
  };
  EXPECT_LT(y_of("SN-4711;"), y_of("Controller"));
  // As drawn: every word shows, and the map shows the bowed stroke red.
  const std::vector<Pixmap> pages = page_reading::expect_every_page_drawn("mm.pdf");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_GT(pages[0].count(40, 180, 348, 520, page_reading::reddish), 50);
}

// A suite's criteria on the page: each in its row with its limit, what was measured and its
// verdict, in columns as wide as their cells, nothing covering anything else, beside the mm
// figures and the panel's identity; every word drawn where it stands.
TEST_F(ReportPage, TheCriteriaCoverNothing) {
  record("bowed.txt", {.strokes = {across(200), across(500, 100, 900, 20)}});
  ASSERT_EQ(touchreport({"--pdf", "criteria.pdf", "--panel-size", "256x192", "--criteria", "hid",
                         "--serial", "SN-4711", "--operator", "J. Smith", "bowed.txt"})
                .status,
            1);
  const std::vector<Word> words = words_of("criteria.pdf");
  page_reading::expect_no_word_covers_another(words);
  page_reading::expect_every_page_drawn("criteria.pdf");
  const Outcome text =
      host_harness::run_to_end({host_harness::find_program("pdftotext"), "criteria.pdf", "-"});
  for (const char* expected : {"Criteria hid, in mm on the panel", "stationary jitter",
                               "edge reach, bottom (largest Y)", "jump within a stroke"})
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
}

}  // namespace
