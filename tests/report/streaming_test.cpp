// A session judged stroke by stroke: with each stroke's samples let go once it is judged, the
// table and the JSON are exactly those of the session held whole, strokes numbered in order of
// their touch-down even when one outlasts others; the strokes' records are read back from their
// temporary file or, without one, from memory; the map's paths stay within their budget; the
// median of every interval is that of the intervals sorted.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "devices/touch_controller.h"
#include "report/figures/figures.h"
#include "report/figures/read_session.h"
#include "report/figures/stroke_map.h"
#include "report/outputs/json_report.h"
#include "report/outputs/text.h"
#include "sim/virtual_pc.h"
#include "tests/report/recorded.h"
#include "tests/support/work_dir.h"

namespace {

using devices::TouchController;
using report::Verdict;
using namespace std::chrono_literals;
using Points = std::vector<TouchController::Point>;

// A Linear session in which a test-loop touch is still down while free drawing draws two
// strokes: it begins first and ends last.
std::string outlasting_session() {
  sim::VirtualPc vpc;
  auto& ctl = vpc.attach<TouchController>(pc::com1, {});
  auto& k = vpc.keyboard;
  k.type_at(2s, "/");
  for (int i = 0; i < 10; ++i)
    ctl.touch_at(2500ms + i * 10ms, 0x02, static_cast<uint16_t>(100 + 10 * i), 500);
  k.type_at(2650ms, "F");
  ctl.stroke_at(3s, {{300, 100}, {300, 100}, {320, 140}, {340, 180}});
  ctl.stroke_at(3200ms, {{600, 100}, {600, 100}, {620, 100}});
  k.type_at(3500ms, "o");
  for (int i = 0; i < 10; ++i)
    ctl.touch_at(3600ms + i * 10ms, 0x02, static_cast<uint16_t>(200 + 10 * i), 505);
  ctl.touch_at(3700ms, 0x00, 300, 505);
  Points straying;
  for (int i = 0; i < 12; ++i)
    straying.push_back(
        {static_cast<uint16_t>(100 + 30 * i), static_cast<uint16_t>(i == 8 ? 830 : 800)});
  ctl.stroke_at(4500ms, straying);
  k.type_at(6s, "\x1b");
  return report_test::run_recorded(vpc);
}

struct Outputs {
  std::string table;
  std::string json;
};

Outputs outputs_of(const std::string& capture, bool keep_strokes) {
  report::ReadOptions options;
  options.keep_strokes = keep_strokes;
  const report::ReadResult read = report::read_capture_text(capture, options);
  EXPECT_TRUE(read.session) << read.error;
  if (!read.session) return {};
  const report::Figures f = report::compute_figures(*read.session);
  Outputs out;
  std::FILE* table = std::tmpfile();
  EXPECT_NE(table, nullptr);
  if (table == nullptr) return out;
  EXPECT_TRUE(report::print_report(table, "capture.txt", *read.session, f));
  std::rewind(table);
  for (int c; (c = std::fgetc(table)) != EOF;) out.table += static_cast<char>(c);
  std::fclose(table);
  out.json = report::json_report("capture.txt", *read.session, f);
  return out;
}

TEST(ReportStreaming, StrokesLetGoOnceJudgedGiveTheSameReportAsTheSessionHeldWhole) {
  test_support::WorkDir dir(test_support::tolerances_12_12);
  const std::string capture = outlasting_session();

  report::ReadOptions whole;
  const report::ReadResult held = report::read_capture_text(capture, whole);
  ASSERT_TRUE(held.session) << held.error;
  const report::Session& s = *held.session;
  ASSERT_EQ(s.strokes.size(), 4u);
  // Numbered by their touch-down: the test-loop stroke, begun first, is the first, though it
  // ended after both free-drawing strokes.
  EXPECT_EQ(s.strokes[0].mode, report::Mode::linear);
  EXPECT_EQ(s.strokes[0].samples.size(), 19u);
  EXPECT_EQ(s.strokes[1].mode, report::Mode::free);
  EXPECT_EQ(s.strokes[2].mode, report::Mode::free);
  EXPECT_EQ(s.strokes[0].linear.verdict, Verdict::pass);
  EXPECT_EQ(s.strokes[3].linear.verdict, Verdict::fail);
  for (size_t i = 0; i < s.strokes.size(); ++i) EXPECT_EQ(s.strokes[i].index, int(i + 1));

  report::ReadOptions streamed;
  streamed.keep_strokes = false;
  const report::ReadResult let_go = report::read_capture_text(capture, streamed);
  ASSERT_TRUE(let_go.session) << let_go.error;
  EXPECT_TRUE(let_go.session->strokes.empty());
  const report::Figures f = report::compute_figures(*let_go.session);
  EXPECT_TRUE(f.strokes.empty());
  ASSERT_TRUE(f.log);
  EXPECT_EQ(f.log->size(), 4u);
  EXPECT_EQ(f.stroke_count, 4);
  ASSERT_TRUE(f.worst);
  EXPECT_EQ(f.worst->index, 4);
  EXPECT_EQ(f.worst_stroke, 4);

  const Outputs a = outputs_of(capture, true);
  const Outputs b = outputs_of(capture, false);
  EXPECT_EQ(a.table, b.table);
  EXPECT_EQ(a.json, b.json);
  EXPECT_NE(a.json.find("\"strokes\": [\n    {\n      \"connection\": 1,"), std::string::npos)
      << a.json;

  // Without a temporary file the records are held in memory, and the report is the same.
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string before = tmpdir != nullptr ? tmpdir : "";
  setenv("TMPDIR", "/nonexistent-directory-of-no-one", 1);
  const Outputs c = outputs_of(capture, false);
  if (tmpdir != nullptr) {
    setenv("TMPDIR", before.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(a.table, c.table);
  EXPECT_EQ(a.json, c.json);
}

// The records of more strokes than one block of the temporary file, read back in order; also
// when the file stops taking them (a full disk, here a limit on the size of a file), and they
// go on in memory.
TEST(ReportStreaming, TheLogGivesBackEveryRecordInOrder) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "the file fills" : "room enough");
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*const previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    report::StrokeLog log;
    if (full) {
      rlimit small = before;
      small.rlim_cur = 64 * 1024;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    for (int i = 1; i <= 1000; ++i) {
      report::StrokeRecord r;
      r.index = i;
      r.start_us = 1000 * i;
      log.append(r);
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(log.size(), 1000u);
    int next = 1;
    EXPECT_TRUE(log.for_each([&](const report::StrokeRecord& r) {
      EXPECT_EQ(r.index, next);
      EXPECT_EQ(r.start_us, 1000 * next);
      ++next;
    }));
    EXPECT_EQ(next, 1001);
  }
}

TEST(ReportStreaming, TheMapKeepsItsPathsWithinTheBudgetAndTheFailingOnesLast) {
  // A few strokes: drawn as fine as they were, a straight one by its two ends.
  report::StrokeMap few(1024, 1024);
  std::vector<report::Sample> straight;
  for (int i = 0; i < 50; ++i)
    straight.push_back({i * 1000, static_cast<int16_t>(100 + 10 * i), 300});
  EXPECT_EQ(few.simplify(straight).size(), 2u);
  std::vector<report::Sample> bent = straight;
  bent[25].y = 310;
  EXPECT_EQ(few.simplify(bent).size(), 5u);  // the ends, and the spike with a sample each side
  EXPECT_EQ(few.simplify({{0, 5, 5}}).size(), 1u);
  few.add(Verdict::pass, few.simplify(bent));
  EXPECT_EQ(few.size(), 6u);
  EXPECT_EQ(few.let_go(), 0u);

  // Hours of wobbling strokes: the budget holds, the fineness coarsens, and past the coarsest
  // as many of the failing as of the passing strokes are let go.
  report::StrokeMap many(1024, 1024);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> wobble(-40, 40);
  uint64_t failing = 0;
  for (int s = 0; s < 60000; ++s) {
    std::vector<report::Sample> samples;
    for (int i = 0; i < 100; ++i)
      samples.push_back({i * 5000, static_cast<int16_t>(100 + 8 * i),
                         static_cast<int16_t>(300 + (s % 500) + wobble(rng))});
    const Verdict v = s % 50 == 0 ? Verdict::fail : Verdict::pass;
    failing += v == Verdict::fail;
    many.add(v, many.simplify(samples));
    ASSERT_LE(many.size(), report::StrokeMap::budget);
  }
  EXPECT_GT(many.fineness(), 1.0);
  EXPECT_GT(many.let_go(), 0u);
  uint64_t failing_kept = 0;
  many.for_each_path(Verdict::fail, [&](const report::StrokeMap::Point*, size_t n) {
    EXPECT_GE(n, 2u);
    ++failing_kept;
  });
  EXPECT_EQ(failing_kept, many.kept(Verdict::fail));
  const double passing = 60000.0 - static_cast<double>(failing);
  const double failing_share = static_cast<double>(failing_kept) / static_cast<double>(failing);
  const double passing_share = static_cast<double>(many.kept(Verdict::pass)) / passing;
  EXPECT_LT(failing_share, 1.0);
  EXPECT_NEAR(failing_share, passing_share, 0.05);
}

TEST(ReportStreaming, TheMedianOfTheCountedIntervalsIsThatOfTheIntervalsSorted) {
  std::mt19937 rng(3);
  for (int n : {1, 2, 3, 4, 7, 10, 101, 1000, 1001}) {
    // Short sets of few lengths; long ones on both sides of the table's end (65.536 ms).
    std::uniform_int_distribution<int64_t> value(0, n < 10 ? 3 : n < 500 ? 20000 : 200000);
    std::vector<int64_t> values;
    report::IntervalCounts counts;
    for (int i = 0; i < n; ++i) {
      values.push_back(value(rng));
      counts.add(values.back());
    }
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    const double expected =
        values.size() % 2 == 1
            ? static_cast<double>(values[m])
            : (static_cast<double>(values[m - 1]) + static_cast<double>(values[m])) / 2;
    ASSERT_TRUE(counts.median_us());
    EXPECT_EQ(*counts.median_us(), expected) << n;
    EXPECT_EQ(counts.total(), static_cast<uint64_t>(n));
    EXPECT_EQ(counts.between(0, 1 << 30), static_cast<uint64_t>(n));
    const auto within = std::count_if(values.begin(), values.end(),
                                      [](int64_t v) { return v >= 60000 && v < 70000; });
    EXPECT_EQ(counts.between(60000, 70000), static_cast<uint64_t>(within));
  }
  EXPECT_FALSE(report::IntervalCounts{}.median_us());
}

}  // namespace
