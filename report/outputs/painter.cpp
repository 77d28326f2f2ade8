/*
 * Turns drawing calls into the bytes of a page, PDF or SVG, and makes text fit for cairo and for
 * XML on the way. draw_page opens a surface that writes into a string, hands its context to the
 * caller's function, then closes everything in a fixed order and reads the status. Painter wraps
 * such a context and keeps no state of its own: the face, size, colour and line width last set
 * apply to whatever is measured or drawn next. The other text helpers filter what utf8 returns.
 */
#include "report/outputs/painter.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <fontconfig/fontconfig.h>

#include <cctype>
#include <string_view>

namespace report {

std::string utf8(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of its sequence. A continuation byte with no lead, such as
    // 0x80, matches none of the patterns and gets 0, which counts as invalid.
    const size_t length = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII. The size test keeps the reads below
    // inside the string when its last sequence is cut short.
    bool valid = length > 0 && i + length <= text.size() && (length != 2 || c >= 0xC2);
    for (size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid && length == 3) {
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogate
    }
    // Four bytes hold U+10000 to U+10FFFF: after F0 a second byte below 90 would be overlong,
    // after F4 one from 90 up lies beyond the range, as do the leads F5 to F7.
    if (valid && length == 4) {
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90) && c <= 0xF4;
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

std::string xml_text(const std::string& text) {
  std::string out;
  for (const char c : utf8(text)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      // Tab and line feed pass; a carriage return is replaced along with the other control
      // characters.
      out += "&quot;";
    } else if (u < 0x20 && c != '\t' && c != '\n') {
      out += '?';
    } else {
      out += c;
    }
  }
  return out;
}

std::string one_line(const std::string& text) {
  std::string out;
  // Going byte by byte is enough here: the bytes of a multi-byte character are all 0x80 or more,
  // so neither test touches them.
  for (const char c : utf8(text)) {
    if (c == '\n') {
      out += "; ";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

void Painter::font(double size, bool bold) {
  cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr_, size);
}

void Painter::mono(double size, bool bold) {
  cairo_select_font_face(cr_, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr_, size);
}

// Takes the advance, not the width of the ink, so spaces at the end count. It measures the same
// cleaned text that text() shows, which keeps alignment right for names with invalid bytes.
double Painter::width_of(const std::string& text) {
  cairo_text_extents_t e;
  cairo_text_extents(cr_, utf8(text).c_str(), &e);
  return e.x_advance;
}

double Painter::ascent() {
  cairo_font_extents_t e;
  cairo_font_extents(cr_, &e);
  return e.ascent;
}

double Painter::descent() {
  cairo_font_extents_t e;
  cairo_font_extents(cr_, &e);
  return e.descent;
}

void Painter::text(double x, double y, const std::string& text, double align) {
  // Text 40 points wide with align 0.5 starts 20 points left of x.
  cairo_move_to(cr_, x - align * width_of(text), y);
  cairo_show_text(cr_, utf8(text).c_str());
}

namespace {

// A space between a number and its unit ("1.27 mm", "60.00 Hz", "10 s") is no place to break a
// line: the unit would stand alone at the start of the next.
bool before_unit(const std::string& text, size_t space) {
  if (space == 0 || !std::isdigit(static_cast<unsigned char>(text[space - 1]))) return false;
  static constexpr std::string_view units[] = {"mm", "Hz", "ms", "s", "units", "%", "x", "µs"};
  const std::string_view rest = std::string_view(text).substr(space + 1);
  for (const std::string_view unit : units) {
    if (!rest.starts_with(unit)) continue;
    const std::string_view after = rest.substr(unit.size());
    // The unit must end here: in "10 samples" the rest begins with "s", but a letter follows, so
    // that space remains a place to break.
    if (after.empty() || !std::isalpha(static_cast<unsigned char>(after.front()))) return true;
  }
  return false;
}

}  // namespace

// The count stops before the space at the break, so whoever draws the rest finds that space at its
// start.
size_t Painter::fit(const std::string& text, double width) {
  if (width_of(text) <= width) return text.size();
  // The longest prefix that ends before a space and fits.
  size_t best = 0;
  for (size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + 1)) {
    if (before_unit(text, at)) continue;
    // A longer prefix is taken to be wider, so the search ends at the first that does not fit.
    if (width_of(text.substr(0, at)) > width) break;
    best = at;
  }
  if (best > 0) return best;
  // One word longer than the line: as many whole characters as fit; a number and its unit
  // wider than the line together stay together all the same.
  size_t end = 0;
  // Tries each end of the prefix in turn, passing over those that would split a character. The
  // test of end lets the first character through however small the width, so a loop over the
  // remaining text moves forward.
  for (size_t next = 1; next <= text.size(); ++next) {
    if (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) continue;
    if (end > 0 && width_of(text.substr(0, next)) > width) break;
    end = next;
  }
  // For "60.00 Hz" with room for "60.00" alone, the characters reach the space and the whole text
  // is returned, wider than asked. With room for three characters the number itself is cut and 3
  // is returned.
  const size_t space = text.find(' ');
  if (space != std::string::npos && end >= space && before_unit(text, space)) {
    const size_t after = text.find(' ', space + 1);
    return after == std::string::npos ? text.size() : after;
  }
  return end;
}

void Painter::rectangle(double x, double y, double w, double h, bool fill) {
  cairo_rectangle(cr_, x, y, w, h);
  if (fill) {
    cairo_fill(cr_);
  } else {
    cairo_stroke(cr_);
  }
}

void Painter::line(double x0, double y0, double x1, double y1) {
  cairo_move_to(cr_, x0, y0);
  cairo_line_to(cr_, x1, y1);
  cairo_stroke(cr_);
}

namespace {

// cairo calls this whenever it has output; the closure is the string of bytes, which must outlive
// the surface.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Page draw_page(PageFormat format, const std::string& title, const std::string& summary,
               const std::function<void(cairo_t*)>& draw) {
  Page page;
  // On failure cairo gives a surface in an error state instead of null, and later calls on it do
  // nothing, so one look at the status at the end is enough.
  cairo_surface_t* surface =
      format == PageFormat::pdf
          ? cairo_pdf_surface_create_for_stream(append, &page.bytes, page_width, page_height)
          : cairo_svg_surface_create_for_stream(append, &page.bytes, page_width, page_height);
  if (format == PageFormat::pdf) {
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, one_line(title).c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_SUBJECT, one_line(summary).c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "touchreport " TB_VERSION);
  }
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_show_page(cr);
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing writes out what is still pending through append, so the bytes are complete only from
  // here on. The surface's status has to be read after this and before it is destroyed.
  cairo_surface_finish(surface);
  const cairo_status_t finished = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  // cairo and fontconfig keep their font caches for the life of the process; nothing is drawn
  // after the page, so they are given back (and a leak checker sees no leak).
  cairo_debug_reset_static_data();
  // Both resets need the context and the surface gone first: cairo allows its static data to be
  // dropped only when none of its objects is alive, and its caches may hold fontconfig objects
  // until then.
  FcFini();
  // An error in the context came before any in finishing the surface, so it is the one reported.
  const cairo_status_t status = drawn != CAIRO_STATUS_SUCCESS ? drawn : finished;
  if (status != CAIRO_STATUS_SUCCESS) {
    page.bytes.clear();
    page.error = cairo_status_to_string(status);
    return page;
  }
  // The title and the summary as the first children of the SVG's root element.
  if (format == PageFormat::svg) {
    // Starting from the root tag skips the XML declaration, whose own '>' would be found first. If
    // either search fails the bytes stay as cairo wrote them.
    const size_t root = page.bytes.find("<svg");
    const size_t end = root == std::string::npos ? root : page.bytes.find('>', root);
    if (end != std::string::npos) {
      page.bytes.insert(end + 1, "\n<title>" + xml_text(title) + "</title>\n<desc>" +
                                     xml_text(summary) + "</desc>");
    }
  }
  return page;
}

}  // namespace report
