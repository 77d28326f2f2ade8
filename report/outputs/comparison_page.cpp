// The comparison's page: the sides in columns, up to four abreast, one row a figure, and under
// them a small map of each side's strokes.

#include <algorithm>
#include <cmath>

#include "report/outputs/page.h"
#include "report/outputs/painter.h"
#include "report/outputs/stroke_drawing.h"

namespace report {

namespace {

constexpr size_t abreast = 4;       // sides in one block of columns
constexpr double label_width = 74;  // the rows' labels
constexpr double cell_font_size = 7.5;
constexpr double cell_line = 9.5;
constexpr double largest_map = 200;  // the small maps' side, at most: as wide as a column
constexpr double footer_top = page_height - margin - 4;

Colour verdict_colour(Verdict v) {
  return v == Verdict::fail        ? fail_colour
         : v == Verdict::undecided ? undecided_colour
                                   : pass_colour;
}

const char* verdict_word(Verdict v) {
  return v == Verdict::fail ? "FAIL" : v == Verdict::undecided ? "NO VERDICT" : "PASS";
}

// The text broken into lines of at most width.
std::vector<std::string> wrapped(Painter& p, std::string text, double width) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t n = p.fit(text, width);
    lines.push_back(text.substr(0, n));
    text.erase(0, n);
    if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// The side's strokes as the report's map draws them, every kind in its colour, inside the
// outline of its range (or panel), in a square of `size`.
void small_map(Painter& p, const Side& side, double x, double y, double size) {
  const MapArea m = MapArea::fit(side.session, x, y, size, size);
  if (!side.session.controller.found) {
    p.line_width(0.6);
    p.colour(grey);
    p.rectangle(m.left(), m.top(), m.right() - m.left(), m.bottom() - m.top(), false);
    p.font(7);
    p.text((m.left() + m.right()) / 2, (m.top() + m.bottom()) / 2, "no controller", 0.5);
    return;
  }
  PathStyle style;
  style.line = 0.5;
  style.crowded_line = 0.5;
  style.few = 30;
  style.dot = 1.4;
  draw_map_paths(p, m, side.figures, 0, style);
}

void footer(Painter& p, int page) {
  p.font(7);
  p.colour(grey);
  p.text(margin, footer_top + 10,
         "Distances in controller units, each side's own; rates in Hz; times from the start of "
         "each capture.");
  p.text(page_width - margin, footer_top + 18, format("touchreport " TB_VERSION ", page %d", page),
         1);
}

// The title, the verdict, and the line that explains it; returns where the page goes on.
double heading(Painter& p, const std::vector<Side>& sides, bool first_page) {
  p.colour(black);
  p.font(18, true);
  p.text(margin, margin + 16,
         first_page ? "Touch controller comparison" : "Touch controller comparison, continued");
  const Verdict verdict = comparison_verdict(sides);
  p.colour(verdict_colour(verdict));
  p.font(verdict == Verdict::undecided ? 30 : 44, true);
  const std::string word = verdict_word(verdict);
  const double verdict_left = page_width - margin - p.width_of(word) - 12;
  p.text(page_width - margin, margin + 42, word, 1);
  p.colour(black);
  p.font(9.5);
  double y = margin + 36;
  p.text(margin, y, format("%zu sessions side by side", sides.size()));
  y += 12.5;
  std::string line = comparison_verdict_line(sides);
  while (!line.empty()) {
    const double right = y - 10 < margin + 50 ? verdict_left : page_width - margin;
    const size_t n = p.fit(line, right - margin);
    p.text(margin, y, line.substr(0, n));
    line.erase(0, n);
    if (!line.empty() && line.front() == ' ') line.erase(0, 1);
    y += 12.5;
  }
  y = std::max(y, margin + 58.0) - 4;
  p.line_width(0.6);
  p.colour(grey);
  p.line(margin, y, page_width - margin, y);
  return y + 14;
}

// The sides in columns: the page's geometry for them.
struct Columns {
  size_t abreast = 0;  // sides in one block
  double width = 0;    // of a side's column
  double map_size = 0;
  double x(size_t column) const {
    return margin + label_width + static_cast<double>(column) * width;
  }
};

bool is_verdict_row(const ComparisonRow& row) {
  return row.label == "verdict";
}

// The font of a row's cells: the verdict larger, it and the sides' letters bold.
void cell_font(Painter& p, const ComparisonRow& row) {
  const bool verdict_row = is_verdict_row(row);
  p.font(verdict_row ? 9 : cell_font_size, verdict_row || row.label == "side");
}

// One block of sides, [first, last): every row's cells, each broken into its lines.
using BlockCells = std::vector<std::vector<std::vector<std::string>>>;

// The block's lines, measured before it is drawn, so that a block is never cut by a page;
// height is what it takes, its maps under the rows included.
BlockCells measure_block(Painter& p, const std::vector<ComparisonRow>& rows, size_t first,
                         size_t last, const Columns& columns, double& height) {
  BlockCells cells(rows.size());
  height = columns.map_size + 20;
  for (size_t r = 0; r < rows.size(); ++r) {
    size_t lines = 1;
    for (size_t i = first; i < last; ++i) {
      cell_font(p, rows[r]);
      cells[r].push_back(wrapped(p, rows[r].cells[i], columns.width - 8));
      lines = std::max(lines, cells[r].back().size());
    }
    height += static_cast<double>(lines) * cell_line + 3;
  }
  return cells;
}

// The block's rows, every other one shaded; returns where the block goes on.
double draw_rows(Painter& p, const std::vector<Side>& sides, const std::vector<ComparisonRow>& rows,
                 const BlockCells& cells, size_t first, size_t last, const Columns& columns,
                 double y) {
  for (size_t r = 0; r < rows.size(); ++r) {
    size_t lines = 1;
    for (const auto& cell : cells[r]) lines = std::max(lines, cell.size());
    if (r % 2 == 1) {
      p.colour({0.95, 0.95, 0.96});
      p.rectangle(margin, y - cell_line + 2, page_width - 2 * margin,
                  static_cast<double>(lines) * cell_line + 3, true);
    }
    p.colour(black);
    p.font(cell_font_size, true);
    p.text(margin + 2, y, rows[r].label);
    for (size_t i = first; i < last; ++i) {
      p.colour(is_verdict_row(rows[r]) ? verdict_colour(sides[i].figures.verdict) : black);
      cell_font(p, rows[r]);
      double line_y = y;
      for (const std::string& text : cells[r][i - first]) {
        p.text(columns.x(i - first), line_y, text);
        line_y += cell_line;
      }
    }
    y += static_cast<double>(lines) * cell_line + 3;
  }
  return y;
}

// Each side's small map under the block's rows; returns where the page goes on.
double draw_maps(Painter& p, const std::vector<Side>& sides, size_t first, size_t last,
                 const Columns& columns, double y) {
  p.colour(black);
  p.font(cell_font_size, true);
  p.text(margin + 2, y + 8, "strokes");
  stroke_legend(p, margin + 2, y + 18, label_width - 6, 6.5);
  for (size_t i = first; i < last; ++i)
    small_map(p, sides[i], columns.x(i - first), y + 2, columns.map_size);
  return y + columns.map_size + 20;
}

void draw(cairo_t* cr, const std::vector<Side>& sides, PageFormat kind) {
  Painter p(cr);
  const std::vector<ComparisonRow> rows = comparison_rows(sides);
  Columns columns;
  columns.abreast = std::min(abreast, sides.size());
  columns.width = (page_width - 2 * margin - label_width) / static_cast<double>(columns.abreast);
  columns.map_size = std::min(largest_map, columns.width - 14);
  int page = 1;
  p.colour(white);
  p.rectangle(0, 0, page_width, page_height, true);
  double y = heading(p, sides, true);

  for (size_t first = 0; first < sides.size(); first += columns.abreast) {
    const size_t last = std::min(sides.size(), first + columns.abreast);
    double height = 0;
    const BlockCells cells = measure_block(p, rows, first, last, columns, height);
    if (y + height > footer_top && first > 0) {
      if (kind == PageFormat::svg) {
        // An SVG is one page.
        p.font(9, true);
        p.colour(black);
        p.text(margin, y + 4,
               format("%zu more sessions (from %s on): the PDF and the JSON report hold them",
                      sides.size() - first, side_letter(first).c_str()));
        break;
      }
      footer(p, page);
      cairo_show_page(cr);
      ++page;
      p.colour(white);
      p.rectangle(0, 0, page_width, page_height, true);
      y = heading(p, sides, false);
    }
    y = draw_rows(p, sides, rows, cells, first, last, columns, y);
    y = draw_maps(p, sides, first, last, columns, y);
  }
  footer(p, page);
}

}  // namespace

Page render_comparison_page(PageFormat format, const std::vector<Side>& sides) {
  return draw_page(format, "Touch controller comparison", comparison_verdict_line(sides),
                   [&](cairo_t* cr) { draw(cr, sides, format); });
}

}  // namespace report
