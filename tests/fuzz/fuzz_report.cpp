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
#include <string>
#include <string_view>

#include "report/figures/figures.h"
#include "report/figures/read_session.h"
#include "report/outputs/json_report.h"
#include "report/outputs/text.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "report invariant broken: %s\n", what);
  std::abort();
}

// Reads JSON without building it (a third of each input's time went into the tree before):
// whether it is valid, and how many values the top object's "strokes" array holds.
class StrokeCounter final : public nlohmann::json_sax<nlohmann::json> {
 public:
  size_t strokes = 0;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) in_strokes_ = name == "strokes";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool value() {
    if (depth_ == 2 && in_strokes_) ++strokes;
    return true;
  }
  bool open() {
    value();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  bool in_strokes_ = false;
};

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
    // A stroke drawn in another mode is not judged: its Linear figures are what the test would
    // have found, a failing sample among them.
    if (r.verdict != report::Verdict::not_judged)
      check((r.verdict == report::Verdict::fail) == (r.first_failing_sample > 0),
            "fail at a sample");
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

  static std::FILE* const null = std::fopen("/dev/null", "w");
  if (null != nullptr) report::print_report(null, "fuzz.txt", s, f);
  StrokeCounter counter;
  const std::string json = report::json_report("fuzz.txt", s, f);
  check(nlohmann::json::sax_parse(json, &counter), "the JSON is valid");
  check(counter.strokes == s.strokes.size(), "the JSON holds every stroke");
  return 0;
}
