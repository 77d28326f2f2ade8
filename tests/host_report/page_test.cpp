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
using Points = std::vector<devices::TouchController::Point>;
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
           "Hz, lowest 1 s",         // the table's units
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
                               "edge reach, bottom (largest Y)", "jumps"})
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
}

// The box of the pixels of the page (at 72 dots an inch) in the box given that match.
struct Extent {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};
Extent extent_of(const Pixmap& p, int bx0, int by0, int bx1, int by1,
                 bool (*match)(int r, int g, int b)) {
  Extent e;
  for (int y = by0; y < by1 && y < p.height; ++y) {
    for (int x = bx0; x < bx1 && x < p.width; ++x) {
      const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(p.width) + x) * 3;
      if (!match(uint8_t(p.rgb[i]), uint8_t(p.rgb[i + 1]), uint8_t(p.rgb[i + 2]))) continue;
      e.x0 = std::min(e.x0, x);
      e.y0 = std::min(e.y0, y);
      e.x1 = std::max(e.x1, x);
      e.y1 = std::max(e.y1, y);
    }
  }
  return e;
}

// The grey of the map's outline (0.45 of white).
bool outline_grey(int r, int g, int b) {
  return std::abs(r - 115) < 12 && std::abs(g - 115) < 12 && std::abs(b - 115) < 12;
}

// Under --criteria, 30 strokes: the page lists all 30, on as many pages as they take, the
// sign-off at the foot of the last with the capture's SHA-256 (sha256sum's), its metadata on
// one line, one definition of the report rate everywhere on it, no unit broken off its number
// and no word over another.
TEST_F(ReportPage, TheCriteriaPageListsEveryStrokeAndIsSignedForItsCapture) {
  Scene thirty;
  for (int i = 0; i < 30; ++i)
    thirty.strokes.push_back(across(static_cast<uint16_t>(100 + 25 * i)));
  record("thirty.txt", thirty);
  const Outcome r = touchreport({"--pdf", "thirty.pdf", "--panel-size", "256x192", "--criteria",
                                 "hid", "--operator", "J. Smith", "thirty.txt"});
  ASSERT_EQ(r.status, 1) << r.err;
  const Outcome text = host_harness::run_to_end(
      {host_harness::find_program("pdftotext"), "-layout", "thirty.pdf", "-"});
  ASSERT_EQ(text.status, 0) << text.err;
  // The strokes table's rows: number, connection, start, length, samples, mode.
  std::vector<int> listed;
  const std::regex row("(^|\n) *([0-9]+) +1 +[0-9]+\\.[0-9]{3} +[0-9]+ +[0-9]+ +linear ");
  for (std::sregex_iterator it(text.out.begin(), text.out.end(), row), end; it != end; ++it)
    listed.push_back(std::stoi((*it)[2]));
  std::sort(listed.begin(), listed.end());
  std::vector<int> every(30);
  for (int i = 0; i < 30; ++i) every[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(listed, every) << text.out;
  EXPECT_EQ(text.out.find("more strokes"), std::string::npos);

  const Outcome sum =
      host_harness::run_to_end({host_harness::find_program("sha256sum"), "thirty.txt"});
  ASSERT_EQ(sum.status, 0);
  const std::string hash = sum.out.substr(0, 64);
  const int pages = page_reading::page_count("thirty.pdf");
  EXPECT_GE(pages, 2);
  // The last page is the one to sign.
  const size_t last_page = text.out.rfind('\f', text.out.size() - 2);
  const std::string last = text.out.substr(last_page == std::string::npos ? 0 : last_page);
  for (const std::string& expected :
       {std::string("Sign-off"), std::string("Tested by"), std::string("J. Smith"),
        std::string("Date"), std::string("Signature"), "Capture SHA-256 " + hash})
    EXPECT_NE(last.find(expected), std::string::npos) << expected << "\n" << last;
  EXPECT_NE(text.out.find("page 1 of " + std::to_string(pages)), std::string::npos);

  // Every rate on it is the one definition: the lowest over any second of a stroke, 100.00 Hz
  // of every stroke here (the criterion, the summary and the table alike).
  const std::regex rate("([0-9]+\\.[0-9]+) +Hz");
  int rates = 0;
  for (std::sregex_iterator it(text.out.begin(), text.out.end(), rate), end; it != end; ++it) {
    EXPECT_EQ((*it)[1], "100.00");
    ++rates;
  }
  EXPECT_GE(rates, 2);

  // The PDF's subject is one line: the verdict, then the controller.
  const Outcome info =
      host_harness::run_to_end({host_harness::find_program("pdfinfo"), "thirty.pdf"});
  std::smatch subject;
  ASSERT_TRUE(std::regex_search(info.out, subject, std::regex("Subject: +([^\n]*)\n")));
  EXPECT_EQ(subject[1].str().rfind("FAIL  criteria hid not met: ", 0), 0u) << subject[1];
  EXPECT_NE(subject[1].str().find("; COM1, version 2.35, range 1024 x 1024"), std::string::npos);

  const std::vector<Word> words = words_of("thirty.pdf");
  page_reading::expect_no_word_covers_another(words);
  page_reading::expect_no_unit_alone(words);
  page_reading::expect_every_page_drawn("thirty.pdf");
}

// More strokes than a page holds: the PDF lists them all, in order, over its pages, each page's
// footer naming the capture's SHA-256 and its number.
TEST_F(ReportPage, APdfListsEveryStrokeOverItsPages) {
  Scene many;
  for (int i = 0; i < 150; ++i)
    many.strokes.push_back(
        across(static_cast<uint16_t>(100 + 5 * i), 100, 300, i % 50 == 49 ? 20 : 0));
  record("many.txt", many);
  ASSERT_EQ(touchreport({"--pdf", "many.pdf", "many.txt"}).status, 1);
  const Outcome text = host_harness::run_to_end(
      {host_harness::find_program("pdftotext"), "-layout", "many.pdf", "-"});
  std::vector<int> listed;
  const std::regex row("(^|\\n) *([0-9]+) +1 +[0-9]+\\.[0-9]{3} +[0-9]+ +[0-9]+ +linear ");
  for (std::sregex_iterator it(text.out.begin(), text.out.end(), row), end; it != end; ++it)
    listed.push_back(std::stoi((*it)[2]));
  ASSERT_EQ(listed.size(), 150u) << text.out;
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i], static_cast<int>(i) + 1);
  const int pages = page_reading::page_count("many.pdf");
  EXPECT_GE(pages, 3);
  const Outcome sum =
      host_harness::run_to_end({host_harness::find_program("sha256sum"), "many.txt"});
  for (int page = 2; page < pages; ++page) {
    const std::string n = std::to_string(page);
    const Outcome one = host_harness::run_to_end(
        {host_harness::find_program("pdftotext"), "-f", n, "-l", n, "many.pdf", "-"});
    EXPECT_NE(one.out.find("capture SHA-256 " + sum.out.substr(0, 64)), std::string::npos);
    EXPECT_NE(one.out.find("page " + n + " of " + std::to_string(pages)), std::string::npos);
  }
  page_reading::expect_no_word_covers_another(words_of("many.pdf"));
  page_reading::expect_every_page_drawn("many.pdf");
}

// With the panel's size the map is the panel, in mm: its proportions and its axes; strokes
// along the four edges, at the smallest and the largest coordinate, lie inside its outline, and
// a hold is a dot that shows.
TEST_F(ReportPage, TheMapIsThePanelItsEdgesInsideTheOutlineAndAHoldShows) {
  record(
      "edges.txt",
      {.strokes = {across(0, 0, 1023),
                   across(1023, 0, 1023),
                   {{0, 0}, {0, 0}, {0, 200}, {0, 400}, {0, 600}, {0, 800}, {0, 1000}, {0, 1023}},
                   {{1023, 0},
                    {1023, 0},
                    {1023, 200},
                    {1023, 400},
                    {1023, 600},
                    {1023, 800},
                    {1023, 1000},
                    {1023, 1023}},
                   Points(14, {512, 512})}});
  ASSERT_EQ(touchreport({"--pdf", "edges.pdf", "--panel-size", "256x192", "edges.txt"}).status, 0);
  const Outcome text =
      host_harness::run_to_end({host_harness::find_program("pdftotext"), "edges.pdf", "-"});
  EXPECT_NE(text.out.find("X 0 to 256 mm from the left, Y 0 to 192 mm from the top, on the panel"),
            std::string::npos)
      << text.out;
  const std::vector<Word> words = words_of("edges.pdf");
  page_reading::expect_no_word_covers_another(words);
  // The axes' ticks in mm: 0 to 250 across.
  for (const char* tick : {"50", "150", "250"})
    EXPECT_NE(
        std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.text == tick; }),
        words.end())
        << tick;
  const Pixmap page = render("edges.pdf");
  // The map is in the left column, between the header and the table: its outline the rows and
  // the columns there that are mostly its grey.
  Extent outline;
  for (int y = 150; y < 560; ++y) {
    if (page.count(30, y, 360, y + 1, outline_grey) < 150) continue;
    outline.y0 = std::min(outline.y0, y);
    outline.y1 = std::max(outline.y1, y);
  }
  for (int x = 30; x < 360; ++x) {
    if (page.count(x, 150, x + 1, 560, outline_grey) < 120) continue;
    outline.x0 = std::min(outline.x0, x);
    outline.x1 = std::max(outline.x1, x);
  }
  ASSERT_GT(outline.width(), 200);
  // The strokes' pixels about the outline (the legend's keys stand farther below it).
  const Extent strokes = extent_of(page, outline.x0 - 4, outline.y0 - 4, outline.x1 + 5,
                                   outline.y1 + 5, page_reading::greenish);
  EXPECT_NEAR(static_cast<double>(outline.width()) / outline.height(), 256.0 / 192, 0.03);
  // Every edge's stroke inside the outline, a little in from it.
  EXPECT_GE(strokes.x0, outline.x0 + 2);
  EXPECT_LE(strokes.x1, outline.x1 - 2);
  EXPECT_GE(strokes.y0, outline.y0 + 2);
  EXPECT_LE(strokes.y1, outline.y1 - 2);
  // The hold in the middle, undecided: a dot of some pixels, not a speck.
  EXPECT_GE(
      page.count(outline.x0, outline.y0, outline.x1, outline.y1, page_reading::pale_grey_blue), 6);
}

}  // namespace
