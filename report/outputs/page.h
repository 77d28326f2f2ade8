#pragma once
// The one-page report to hand over, drawn with cairo: the same drawing code makes the PDF and
// the SVG. A header with the controller, the date, the tolerances and the verdict; every
// stroke over the panel's outline, coloured by its verdict, the worst deviation of each
// failing stroke marked; the strokes table; the coverage map; a histogram of report
// intervals.

#include <string>

#include "report/figures/figures.h"
#include "report/figures/read_session.h"
#include "report/outputs/comparison.h"

namespace report {

enum class PageFormat { pdf, svg };

struct Page {
  std::string bytes;
  std::string error;  // empty when drawn
};

// capture_name empty: the capture was not kept (touchtest --report without --capture).
Page render_page(PageFormat format, const std::string& capture_name, const Session& session,
                 const Figures& figures);

// Two or more sessions side by side: each figure of each side, and a small map of its strokes.
// A PDF takes as many pages as the sides need; an SVG holds one page and says how many sides
// did not fit on it.
Page render_comparison_page(PageFormat format, const std::vector<Side>& sides);

}  // namespace report
