#pragma once
// What the report's pages draw with: an A4 page made by cairo as PDF or SVG, text in DejaVu
// with its baseline where asked, lines wrapped to a width, and the page's colours.

#include <cairo.h>

#include <cstdio>
#include <functional>
#include <string>

#include "report/outputs/format.h"
#include "report/outputs/page.h"

namespace report {

// A4 in points.
inline constexpr double page_width = 595.28;
inline constexpr double page_height = 841.89;
inline constexpr double margin = 36;

struct Colour {
  double r, g, b;
};
inline constexpr Colour black{0, 0, 0};
inline constexpr Colour white{1, 1, 1};
inline constexpr Colour grey{0.45, 0.45, 0.45};
inline constexpr Colour light{0.85, 0.85, 0.85};
inline constexpr Colour pass_colour{0.0, 0.55, 0.15};
inline constexpr Colour fail_colour{0.85, 0.05, 0.05};
inline constexpr Colour undecided_colour{0.55, 0.55, 0.6};
inline constexpr Colour coverage_colour{0.1, 0.35, 0.8};

// Text as cairo takes it: UTF-8, each byte of an invalid sequence shown as '?'. Names from the
// capture and the command line may hold any bytes.
std::string utf8(const std::string& text);

// The same on one line, as the PDF's metadata holds it: a line break becomes "; ", any other
// control character a space.
std::string one_line(const std::string& text);

// The same as character data of XML: also without the control characters XML forbids, and with
// & < > " escaped.
std::string xml_text(const std::string& text);

class Painter {
 public:
  explicit Painter(cairo_t* cr) : cr_(cr) {}

  void colour(Colour c, double alpha = 1) { cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha); }
  void font(double size, bool bold = false);
  void mono(double size, bool bold = false);
  double width_of(const std::string& text);
  // Of the face in use: how far it reaches above and below the baseline.
  double ascent();
  double descent();
  // Text with its baseline at y; align 0 left, 0.5 centred, 1 right of x.
  void text(double x, double y, const std::string& text, double align = 0);
  // How many bytes of text, from its start, fit in width: up to a space when one is there (not
  // one between a number and its unit), else as many whole characters as fit (at least one).
  size_t fit(const std::string& text, double width);
  void rectangle(double x, double y, double w, double h, bool fill);
  void line(double x0, double y0, double x1, double y1);
  void line_width(double w) { cairo_set_line_width(cr_, w); }
  cairo_t* cr() { return cr_; }

 private:
  cairo_t* cr_;
};

// Draws one page with `draw` and returns it as PDF or SVG, titled `title`. The summary, a line
// or two of plain text, is the PDF's subject and the SVG's description: cairo writes the SVG's
// text as glyph outlines, so this is the text a program finds in it.
Page draw_page(PageFormat format, const std::string& title, const std::string& summary,
               const std::function<void(cairo_t*)>& draw);

}  // namespace report
