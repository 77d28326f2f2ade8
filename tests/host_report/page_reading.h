#pragma once
// What the tests of touchreport's pages share: sessions recorded on the virtual PC, touchreport
// run on them, and its PDF read back as a reader sees it: its words and where they stand
// (pdftotext -bbox) and its pixels (pdftoppm).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "devices/touch_controller.h"
#include "sim/virtual_pc.h"
#include "tests/report/recorded.h"
#include "tests/support/file_text.h"
#include "tests/support/process.h"

namespace page_reading {

using devices::TouchController;
using host_harness::Outcome;
using namespace std::chrono_literals;
using Points = std::vector<TouchController::Point>;

inline Outcome touchreport(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TOUCHREPORT};
  argv.insert(argv.end(), args.begin(), args.end());
  return host_harness::run_to_end(argv);
}

// A horizontal stroke at y from x0 to x1 in steps of 20, bowed by `bow` in its middle third.
inline Points across(uint16_t y, uint16_t x0 = 100, uint16_t x1 = 900, int bow = 0) {
  Points points = {{x0, y}};
  for (int x = x0; x <= x1; x += 20) {
    const bool middle = x > x0 + (x1 - x0) / 3 && x < x1 - (x1 - x0) / 3;
    points.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(y + (middle ? bow : 0))});
  }
  return points;
}

struct Scene {
  std::vector<Points> strokes = {};
  std::vector<std::pair<sim::Time, std::string>> keys = {};  // besides Linear mode at 2 s
  bool controller = true;  // false: nothing on either port, and the bench ends on its error screen
};

// Records the scene in Linear mode into `name` in the current directory; the strokes 300 ms
// apart from 2.5 s on, Esc after the last.
inline void record(const std::string& name, const Scene& scene) {
  sim::VirtualPc vpc;
  vpc.set_time_limit(2h);
  sim::Time at = 2500ms;
  if (scene.controller) {
    auto& ctl = vpc.attach<TouchController>(pc::com1, {});
    vpc.keyboard.type_at(2s, "/");
    for (const Points& points : scene.strokes) {
      ctl.stroke_at(at, points);
      at += 10ms * static_cast<int>(points.size()) + 300ms;
    }
  }
  for (const auto& [when, keys] : scene.keys) vpc.keyboard.type_at(when, keys);
  vpc.keyboard.type_at(at + 500ms, "\x1b");
  std::ofstream(name) << report_test::run_recorded(vpc);
}

struct Word {
  double x0, y0, x1, y1;
  std::string text;
  int page = 1;
};

// Every word of the PDF with its page and its box, in points from the page's top left.
inline std::vector<Word> words_of(const std::string& pdf) {
  const Outcome r =
      host_harness::run_to_end({host_harness::find_program("pdftotext"), "-bbox", pdf, "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Word> words;
  const std::regex word(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)"
      "</word>");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), word), end; it != end; ++it) {
    const std::smatch& m = *it;
    // The pages before the word's: its <page> and those before it.
    const std::string before = r.out.substr(0, static_cast<size_t>(m.position(0)));
    int page = 0;
    for (size_t at = before.find("<page "); at != std::string::npos;
         at = before.find("<page ", at + 1))
      ++page;
    words.push_back(
        {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5], page});
  }
  return words;
}

// "a" and "b" cover each other by more than a hair (the boxes of neighbouring lines touch).
inline bool covers(const Word& a, const Word& b) {
  const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const double h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  return a.page == b.page && w > 0.5 && h > 0.5;
}

inline void expect_no_word_covers_another(const std::vector<Word>& words) {
  for (size_t i = 0; i < words.size(); ++i)
    for (size_t k = i + 1; k < words.size(); ++k)
      EXPECT_FALSE(covers(words[i], words[k]))
          << "\"" << words[i].text << "\" at " << words[i].x0 << "," << words[i].y0 << " and \""
          << words[k].text << "\" at " << words[k].x0 << "," << words[k].y0;
}

// The page at 72 dots an inch as RGB rows, as pdftoppm draws it.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::string rgb;
  // Pixels in the box of points (x0, y0)-(x1, y1) that match.
  int count(double x0, double y0, double x1, double y1, bool (*match)(int r, int g, int b)) const {
    int n = 0;
    for (int y = static_cast<int>(y0); y < static_cast<int>(y1) && y < height; ++y) {
      for (int x = static_cast<int>(x0); x < static_cast<int>(x1) && x < width; ++x) {
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3;
        n += match(uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2]));
      }
    }
    return n;
  }
  // Pixels of the whole page that match.
  int count(bool (*match)(int r, int g, int b)) const { return count(0, 0, width, height, match); }
};

// A page in PPM, as pdftoppm writes it: "P6 W H 255" and the RGB bytes.
inline Pixmap read_ppm(const std::string& path) {
  const std::string bytes = test_support::file_text(path);
  Pixmap p;
  int max = 0;
  int used = 0;
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &max, &used) != 3) return {};
  p.rgb = bytes.substr(static_cast<size_t>(used) + 1);
  return p;
}

// The PDF's page (from 1) at 72 dots an inch.
inline Pixmap render(const std::string& pdf, int page = 1) {
  const std::string n = std::to_string(page);
  const Outcome r = host_harness::run_to_end({host_harness::find_program("pdftoppm"), "-r", "72",
                                              "-f", n, "-l", n, "-singlefile", pdf, "page"});
  EXPECT_EQ(r.status, 0) << r.err;
  return read_ppm("page.ppm");
}

inline bool strong_red(int r, int g, int b) {
  return r > 180 && g < 80 && b < 80;
}
inline bool dark_green(int r, int g, int b) {
  return g > 100 && r < 60 && b < 90;
}
// The red of a failing stroke, also where a thin line blends it with the white under it.
inline bool reddish(int r, int g, int b) {
  return r > 150 && r > g + 80 && r > b + 80;
}
// The light green of passing strokes.
inline bool greenish(int r, int g, int b) {
  return g > r + 35 && g > b + 20;
}
// Darker than the page's pale fills (the table's bands, the grid): where a word is drawn, the
// smallest grey words too.
inline bool ink(int r, int g, int b) {
  return std::min({r, g, b}) < 205;
}

// The violet of strokes not judged, and the pale grey of undecided ones, also blended thin.
inline bool violet(int r, int g, int b) {
  return b > 150 && r > g + 25 && b > r + 25;
}
inline bool pale_grey_blue(int r, int g, int b) {
  return std::abs(r - g) <= 4 && b >= r + 4 && b <= r + 16 && r < 225;
}

// No unit stands alone at the start of a line, broken off the number that ends the line
// above: a word "mm", "Hz", "s", "ms" (or one of them before a comma or bracket) first on its
// line, under a line whose last word ends in a digit.
inline void expect_no_unit_alone(const std::vector<Word>& words) {
  const auto same_line = [](const Word& a, const Word& b) {
    return a.page == b.page && std::abs(a.y0 - b.y0) < 1;
  };
  for (const Word& unit : words) {
    std::string core = unit.text;
    while (!core.empty() && (core.back() == ',' || core.back() == ';' || core.back() == ')'))
      core.pop_back();
    if (core != "mm" && core != "Hz" && core != "s" && core != "ms") continue;
    const bool first = std::none_of(words.begin(), words.end(), [&](const Word& w) {
      return &w != &unit && same_line(w, unit) && w.x1 <= unit.x0 + 0.5 && unit.x0 - w.x1 < 40;
    });
    if (!first) continue;
    const bool broken_off = std::any_of(words.begin(), words.end(), [&](const Word& w) {
      const double above = unit.y0 - w.y0;
      const bool last_on_its_line = std::none_of(words.begin(), words.end(), [&](const Word& v) {
        return &v != &w && same_line(v, w) && v.x0 > w.x0 && v.x0 - w.x1 < 40;
      });
      return w.page == unit.page && above > 5 && above < 16 && w.x0 < unit.x0 + 300 &&
             w.x1 > unit.x0 && last_on_its_line && !w.text.empty() &&
             std::isdigit(static_cast<unsigned char>(w.text.back()));
    });
    EXPECT_FALSE(broken_off) << "\"" << unit.text << "\" alone at " << unit.x0 << "," << unit.y0
                             << " on page " << unit.page;
  }
}

inline int page_count(const std::string& pdf) {
  const Outcome r = host_harness::run_to_end({host_harness::find_program("pdfinfo"), pdf});
  EXPECT_EQ(r.status, 0) << r.err;
  std::smatch m;
  return std::regex_search(r.out, m, std::regex("Pages: +([0-9]+)")) ? std::stoi(m[1]) : 0;
}

// Every page of the PDF as pdftoppm draws it: none blank, and every word pdftotext reads on it
// drawn where it stands, not hidden under something painted after it nor drawn in white.
inline std::vector<Pixmap> expect_every_page_drawn(const std::string& pdf) {
  const std::vector<Word> words = words_of(pdf);
  std::vector<Pixmap> pages;
  for (int page = 1; page <= page_count(pdf); ++page) {
    pages.push_back(render(pdf, page));
    const Pixmap& p = pages.back();
    EXPECT_GT(p.count(0, 0, p.width, p.height, ink), 3000) << pdf << " page " << page;
    for (const Word& w : words) {
      if (w.page != page) continue;
      EXPECT_GT(p.count(w.x0, w.y0, w.x1 + 1, w.y1 + 1, ink), 0)
          << pdf << " page " << page << ": \"" << w.text << "\" at " << w.x0 << "," << w.y0
          << " does not show";
    }
  }
  EXPECT_FALSE(pages.empty()) << pdf;
  return pages;
}

}  // namespace page_reading
