// touchreport given several captures: the sessions side by side in the table, the JSON (checked
// against its schema) and the page (read back), a capture without a controller among them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host_report/page_reading.h"
#include "tests/support/file_text.h"
#include "tests/support/process.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using host_harness::Outcome;
using page_reading::across;
using page_reading::Pixmap;
using page_reading::record;
using page_reading::touchreport;
using page_reading::Word;
using namespace std::chrono_literals;

constexpr double page_width_points = 596;

std::string last_line(const std::string& out) {
  const size_t end = out.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const size_t start = out.rfind('\n', end);
  return out.substr(start == std::string::npos ? 0 : start + 1,
                    end - (start == std::string::npos ? 0 : start + 1) + 1);
}

class Comparison : public ::testing::Test {
 protected:
  void SetUp() override {
    record("good.txt", {.strokes = {across(200), across(500)}});
    record("none.txt", {.controller = false});
    // V 5 typed before the second stroke, which strays by 9.
    record("bowed.txt",
           {.strokes = {across(200), across(500, 100, 900, 9)}, .keys = {{3200ms, "V5\r"}}});
  }
  test_support::WorkDir dir_{"  12  12\n"};
};

TEST_F(Comparison, ThreeSidesInEveryOutputOneWithoutAController) {
  const Outcome r = touchreport({"--json", "cmp.json", "--pdf", "cmp.pdf", "--svg", "cmp.svg",
                                 "good.txt", "bowed.txt", "none.txt"});
  // The table still goes to standard output beside the files.
  ASSERT_EQ(r.status, 1) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  // The bench with nothing attached ended on its error screen, which fails a session.
  const std::string reason =
      "B and C fail; B: stroke 2 (horizontal), deviation 9 > V 5; C: connection attempt 1 found "
      "no controller (\"Controller Error !\")";
  EXPECT_EQ(last_line(r.out), "FAIL  " + reason) << r.out;
  for (const char* expected :
       {"side           A ", "capture        good.txt ", "recorded       2026-12-24T02:54:15Z",
        "none answered the handshake", "V 5 typed at ", "verdict        PASS ", " FAIL ",
        "none answered the handshake", "9 of V 5 units (stroke 2)",
        "2 pass, 0 fail, 0 undecided, 0 not judged"}) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }

  // The JSON: each side's whole report, checked against the comparison's schema, which takes
  // the report's schema for each: its $ref resolves to the copy the schema holds by its $id,
  // with a standard validator and no registry of the test's own. That copy is the report's
  // schema itself.
  const Outcome check = host_harness::run_to_end(
      {host_harness::find_program("python3"), "-c",
       "import json, sys, jsonschema\n"
       "single = json.load(open(sys.argv[1]))\n"
       "schema = json.load(open(sys.argv[2]))\n"
       "jsonschema.Draft202012Validator.check_schema(schema)\n"
       "assert schema['$defs']['touchreport'] == single, 'the copy is not the report schema'\n"
       "cmp = json.load(open(sys.argv[3]))\n"
       "jsonschema.Draft202012Validator(schema).validate(cmp)\n"
       "print(cmp['format'], cmp['verdict'], [s['side'] for s in cmp['sessions']],\n"
       "      [s['report']['verdict'] for s in cmp['sessions']],\n"
       "      cmp['sessions'][2]['report']['controller'],\n"
       "      cmp['sessions'][1]['report']['tolerances']['typed'][0]['value'])\n",
       SCHEMA, COMPARISON_SCHEMA, "cmp.json"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out,
            "touchreport comparison 2 fail ['A', 'B', 'C'] ['pass', 'fail', 'fail'] None 5\n");
  EXPECT_NE(
      test_support::file_text("cmp.json").find("\"verdict_reason\": \"B and C fail; B: stroke 2"),
      std::string::npos);

  // The page: every side's figures, and nothing drawn over anything else.
  const Outcome text = host_harness::run_to_end(
      {host_harness::find_program("pdftotext"), "-layout", "cmp.pdf", "-"});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* expected :
       {"Touch controller comparison", "3 sessions side by side", "good.txt", "bowed.txt",
        "none.txt", "none answered the", "no controller", "9 of V 5 units (stroke 2)",
        "2026-12-24T02:54:15Z", "Distances in controller units"}) {
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
  }
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\f'), 1);
  const std::vector<Word> words = page_reading::words_of("cmp.pdf");
  page_reading::expect_no_word_covers_another(words);

  // The page as drawn: each side's small map, in its column under the rows, shows that side's
  // strokes: the passing panel's light, with no red; the bowed panel's failing stroke red; none
  // on the side without a controller.
  const std::vector<Pixmap> pages = page_reading::expect_every_page_drawn("cmp.pdf");
  ASSERT_EQ(pages.size(), 1u);
  // The first word of the text at or below y, and at or right of x.
  const auto find = [&](const std::string& text, double y = 0, double x = 0) {
    const auto it = std::find_if(words.begin(), words.end(), [&](const Word& w) {
      return w.text == text && w.y0 > y - 1 && w.x0 > x - 1;
    });
    EXPECT_NE(it, words.end()) << text;
    return it == words.end() ? Word{0, 0, 0, 0, ""} : *it;
  };
  const double side_row = find("side", find("by").y1).y0;  // under "3 sessions side by side"
  // The maps' label, under the last row, beside their top.
  const double maps_top = find("strokes", find("faults").y1).y0 - 4;
  const double maps_bottom = find("Distances").y0;  // the footer
  const double a = find("A", side_row).x0;
  const double b = find("B", side_row, a).x0;
  const double c = find("C", side_row, b).x0;
  ASSERT_LT(a, b);
  ASSERT_LT(b, c);
  const auto in_column = [&](double x0, double x1, bool (*match)(int, int, int)) {
    return pages[0].count(x0, maps_top, x1, maps_bottom, match);
  };
  EXPECT_EQ(in_column(a, b, page_reading::reddish), 0);
  EXPECT_GT(in_column(a, b, page_reading::greenish), 100);
  EXPECT_GT(in_column(b, c, page_reading::reddish), 30);
  EXPECT_GT(in_column(b, c, page_reading::greenish), 50);  // its first stroke passes
  EXPECT_EQ(in_column(c, c + (c - b), page_reading::reddish), 0);
  EXPECT_EQ(in_column(c, c + (c - b), page_reading::greenish), 0);
  const std::string svg = test_support::file_text("cmp.svg");
  EXPECT_NE(svg.find("<title>Touch controller comparison</title>"), std::string::npos);
  EXPECT_NE(svg.find("<desc>FAIL  B and C fail; B: stroke 2"), std::string::npos);
}

TEST_F(Comparison, ManySidesTakeMorePagesAndEveryOnePassing) {
  // Every side passes: all of them, said so; status 0.
  const Outcome pass = touchreport({"good.txt", "good.txt", "good.txt"});
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_EQ(last_line(pass.out), "PASS  all 3 sessions pass");
  // A side without a verdict (a capture of a bench that ended before it found its
  // controller, and holds no error screen): no verdict, status 1.
  std::ofstream("ended.txt") << "touchbench-capture 2\n0 PC key 1B\n";
  const Outcome none = touchreport({"good.txt", "ended.txt"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(last_line(none.out),
            "NO VERDICT  B: no controller answered the handshake in this capture");

  // Nine sides: the PDF goes on to a second page, the SVG says what did not fit on its one.
  std::vector<std::string> args = {"--pdf", "nine.pdf", "--svg", "nine.svg"};
  for (int i = 0; i < 9; ++i) args.push_back(i == 4 ? "bowed.txt" : "good.txt");
  const Outcome nine = touchreport(args);
  EXPECT_EQ(nine.status, 1) << nine.err;
  EXPECT_EQ(last_line(nine.out), "FAIL  E fails: stroke 2 (horizontal), deviation 9 > V 5");
  const Outcome text =
      host_harness::run_to_end({host_harness::find_program("pdftotext"), "nine.pdf", "-"});
  EXPECT_GE(std::count(text.out.begin(), text.out.end(), '\f'), 2) << text.out;
  EXPECT_NE(text.out.find("Touch controller comparison, continued"), std::string::npos);
  EXPECT_NE(text.out.find("page 2"), std::string::npos);
  page_reading::expect_no_word_covers_another(page_reading::words_of("nine.pdf"));
  EXPECT_GE(page_reading::expect_every_page_drawn("nine.pdf").size(), 2u);
  // The SVG's text is drawn as outlines; its title and description are text.
  EXPECT_NE(test_support::file_text("nine.svg").find("<desc>FAIL  E fails"), std::string::npos);

  // A capture that cannot be read is trouble, and nothing is written.
  const Outcome missing = touchreport({"--json", "out.json", "good.txt", "missing.txt"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "touchreport: missing.txt: No such file or directory\n");
  EXPECT_FALSE(fs::exists("out.json"));
}

// The panel's size and identity, given for the run, stand in every side; the worst deviation
// has its mm beside it.
TEST_F(Comparison, MillimetresAndIdentityInEverySide) {
  const Outcome r =
      touchreport({"--panel-size", "256x192", "--serial", "SN-4711", "--operator", "J. Smith",
                   "--pdf", "mm.pdf", "--json", "mm.json", "good.txt", "bowed.txt"});
  ASSERT_EQ(r.status, 1) << r.err;
  for (const char* expected :
       {"serial         SN-4711 ", "operator       J. Smith ", "panel size     256 x 192 mm ",
        "9 of V 5 units (stroke 2); 1.69 of 0.94 mm"}) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("\nnote "), std::string::npos) << r.out;  // no side has one
  const Outcome text =
      host_harness::run_to_end({host_harness::find_program("pdftotext"), "mm.pdf", "-"});
  for (const char* expected : {"SN-4711", "J. Smith", "256 x 192 mm", "1.69 of 0.94 mm"})
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
  page_reading::expect_no_word_covers_another(page_reading::words_of("mm.pdf"));
  page_reading::expect_every_page_drawn("mm.pdf");
  const std::string json = test_support::file_text("mm.json");
  size_t serials = 0;
  for (size_t at = json.find("\"serial\": \"SN-4711\""); at != std::string::npos;
       at = json.find("\"serial\": \"SN-4711\"", at + 1))
    ++serials;
  EXPECT_EQ(serials, 2u) << json;
}

// Under a certification suite's criteria each side is judged by them, and the table says how
// many each met; the criteria need every side's panel size.
TEST_F(Comparison, CriteriaJudgeEverySide) {
  const Outcome r = touchreport({"--panel-size", "256x192", "--criteria", "hid", "--pdf",
                                 "criteria.pdf", "good.txt", "bowed.txt"});
  EXPECT_EQ(r.status, 1) << r.err;
  // The criteria row and the mm figures beside each other on the page, none over another.
  page_reading::expect_no_word_covers_another(page_reading::words_of("criteria.pdf"));
  page_reading::expect_every_page_drawn("criteria.pdf");
  const Outcome text =
      host_harness::run_to_end({host_harness::find_program("pdftotext"), "criteria.pdf", "-"});
  // Of eleven, touchcal's accuracy is not measured on a touchtest session.
  EXPECT_NE(text.out.find(" of 10 not met, 1 not measured"), std::string::npos) << text.out;
  EXPECT_NE(r.out.find("\ncriteria       hid: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" of 10 not met, 1 not measured"), std::string::npos) << r.out;
  // The verdict line gives the criteria's reasons, not the Linear test's worst stroke.
  EXPECT_EQ(last_line(r.out).rfind("FAIL  both fail; A: criteria hid not met: ", 0), 0u)
      << last_line(r.out);
  EXPECT_NE(last_line(r.out).find("; B: criteria hid not met: "), std::string::npos);

  const Outcome without = touchreport({"--criteria", "hid", "good.txt", "bowed.txt"});
  EXPECT_EQ(without.status, 2);
  EXPECT_EQ(without.err,
            "touchreport: good.txt: --criteria hid needs the panel's size, which the capture does "
            "not record: give --panel-size WxH\n");
  EXPECT_EQ(without.out, "");
}

// The small maps draw every kind of stroke as the report's own map does, with its legend: the
// strokes not judged (drawn in Line mode) violet and a hold (undecided) a grey dot; and the
// worst row names its stroke also when it failed at the direction decision.
TEST_F(Comparison, TheMapsDrawEveryKindOfStrokeAndTheWorstRowNamesItsStroke) {
  using Points = std::vector<devices::TouchController::Point>;
  // Line mode first ('-' after the scene's Linear mode): two strokes not judged; then Linear
  // mode again, a hold and a diagonal stroke that fails at the direction decision.
  Points diagonal;
  for (int i = 0; i < 12; ++i)
    diagonal.push_back({static_cast<uint16_t>(300 + 10 * i), static_cast<uint16_t>(300 + 3 * i)});
  diagonal.insert(diagonal.begin(), diagonal.front());
  record("kinds.txt", {.strokes = {across(300), across(600), Points(14, {512, 800}), diagonal},
                       .keys = {{2200ms, "-"}, {3800ms, "/"}}});
  const Outcome r = touchreport({"--pdf", "kinds.pdf", "good.txt", "kinds.txt"});
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("stroke 4: direction not decided at sample 5"), std::string::npos) << r.out;
  // The hold's jitter with the hold: its stroke, samples and length.
  EXPECT_NE(r.out.find("0.0 max, 0.0 rms units (stroke 3: 13 samples, 0.13 s)"), std::string::npos)
      << r.out;
  const std::vector<Word> words = page_reading::words_of("kinds.pdf");
  page_reading::expect_no_word_covers_another(words);
  const auto find = [&](const std::string& text, double y = 0, double x = 0) {
    const auto it = std::find_if(words.begin(), words.end(), [&](const Word& w) {
      return w.text == text && w.y0 > y - 1 && w.x0 > x - 1;
    });
    EXPECT_NE(it, words.end()) << text;
    return it == words.end() ? Word{0, 0, 0, 0, ""} : *it;
  };
  // The legend beside the maps, under the rows: every kind and the dot.
  const double maps_top = find("strokes", find("faults").y1).y0 - 4;
  for (const char* key : {"pass", "fail", "undecided", "judged", "held"})
    EXPECT_GT(find(key, maps_top).y0, maps_top) << key;
  const std::vector<Pixmap> pages = page_reading::expect_every_page_drawn("kinds.pdf");
  const double a = find("A", find("side").y0).x0;
  const double b = find("B", find("side").y0, a).x0;
  const auto in_b = [&](bool (*match)(int, int, int)) {
    return pages[0].count(b, maps_top, page_width_points, maps_top + 220, match);
  };
  EXPECT_GT(in_b(page_reading::violet), 30);         // the two strokes not judged
  EXPECT_GE(in_b(page_reading::pale_grey_blue), 4);  // the hold, undecided: a dot
  EXPECT_GT(in_b(page_reading::reddish), 5);         // the diagonal, failing
  EXPECT_EQ(pages[0].count(a, maps_top, b, maps_top + 220, page_reading::violet), 0);
}

}  // namespace
