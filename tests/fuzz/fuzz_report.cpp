// touchreport's reading of any capture text: the session, its figures, the text table and the
// JSON report.
//
// Checked: every stroke has samples, in time order, numbered from 1 in order of their start;
// its verdict agrees with its Linear figures; the coverage grid counts every sample once; the
// JSON report is valid JSON and holds every stroke. Anything else aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "report/figures.h"
#include "report/json_report.h"
#include "report/session.h"
#include "report/text.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "report invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const report::ReadResult read = report::read_capture_text(text);
  check(read.session.has_value() == read.error.empty(), "a session or an error");
  if (!read.session) return 0;
  const report::Session& s = *read.session;
  const report::Figures f = report::compute_figures(s);
  check(f.strokes.size() == s.strokes.size(), "figures for every stroke");

  uint64_t samples = 0;
  int64_t previous_start = -1;
  for (size_t i = 0; i < s.strokes.size(); ++i) {
    const report::Stroke& st = s.strokes[i];
    check(st.index == static_cast<int>(i + 1), "strokes numbered in order");
    check(!st.samples.empty(), "a stroke has its touch-down");
    check(st.samples.front().time_us >= previous_start, "strokes in order of their start");
    previous_start = st.samples.front().time_us;
    check(st.end_us >= st.samples.back().time_us || !st.released, "a release after its samples");
    const report::LinearResult& r = st.linear;
    const int n = static_cast<int>(st.samples.size());
    check((r.verdict == report::Verdict::fail) == (r.first_failing_sample > 0), "fail at a sample");
    check(r.first_failing_sample <= n && r.worst_sample <= n, "samples within the stroke");
    check((r.direction == report::Direction::none) == (r.max_deviation < 0),
          "a deviation once decided");
    check(r.verdict != report::Verdict::pass || r.direction != report::Direction::none,
          "a pass is decided");
    samples += st.samples.size();
  }
  uint64_t counted = 0;
  for (const auto& row : f.coverage.grid)
    for (uint32_t cell : row) counted += cell;
  check(counted == samples, "every sample in the coverage grid once");

  std::FILE* null = std::fopen("/dev/null", "w");
  if (null != nullptr) {
    report::print_report(null, "fuzz.txt", s, f);
    std::fclose(null);
  }
  const nlohmann::json j = nlohmann::json::parse(report::json_report("fuzz.txt", s, f));
  check(j["strokes"].size() == s.strokes.size(), "the JSON holds every stroke");
  return 0;
}
