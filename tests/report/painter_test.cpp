// The pages' lines broken to a width: never between a number and its unit, so that no line of a
// page begins with a unit standing alone ("mm", "Hz", "s" ...), at any width.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "report/outputs/painter.h"

namespace {

bool starts_with_unit(std::string_view rest) {
  for (const std::string_view unit : {"mm", "Hz", "ms", "s", "units", "%", "x"}) {
    if (!rest.starts_with(unit)) continue;
    const std::string_view after = rest.substr(unit.size());
    if (after.empty() || !std::isalpha(static_cast<unsigned char>(after.front()))) return true;
  }
  return false;
}

// Each text, broken at every width from 30 to 420 points as the pages break theirs.
void break_every_width(cairo_t* cr) {
  report::Painter p(cr);
  const char* texts[] = {
      "worst: stroke 6 (horizontal), deviation 39 > V 12 units (8.68 mm against 2.67 mm)",
      "rate: the lowest over any 1 s of a stroke: 100.00 Hz moving (stroke 1), no hold of 10 s",
      "1 hold; jitter up to 1.3 units (rms 0.4), 1.27 mm on stroke 4: a hold of 11 samples, 0.11 s",
      "coverage 34.8 % of 256 cells, a cell 64 x 64 units",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    p.font(7);
    for (double width = 30; width < 420; width += 0.5) {
      std::string rest = text;
      while (!rest.empty()) {
        const size_t n = p.fit(rest, width);
        ASSERT_GT(n, 0u);
        rest.erase(0, n);
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        EXPECT_FALSE(starts_with_unit(rest)) << "at " << width << ": \"" << rest << "\"";
      }
    }
  }
}

TEST(ReportPainter, ALineIsNeverBrokenBetweenANumberAndItsUnit) {
  const report::Page page = report::draw_page(report::PageFormat::svg, "t", "s", break_every_width);
  EXPECT_EQ(page.error, "");
}

}  // namespace
