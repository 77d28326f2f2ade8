#pragma once
// The strokes as the page's map draws them, in a bounded number of points however long the
// session. Each stroke's samples are simplified to a path that strays from them by no more
// than the map's fineness (Ramer-Douglas-Peucker), about a third of a point on the page at
// first. When the paths outgrow the budget, the fineness is halved and every path kept is
// simplified again; at the coarsest, every second path of each verdict is let go, and of later
// ones as many, so that the map keeps the proportions of the strokes it shows.

#include <cstdint>
#include <vector>

#include "report/reading/session_facts.h"

namespace report {

class StrokeMap {
 public:
  struct Point {
    int16_t x = 0;
    int16_t y = 0;
  };
  using Path = std::vector<Point>;
  // Points and paths together.
  static constexpr size_t budget = size_t{1} << 16;

  // The coordinate range the paths are drawn in.
  StrokeMap(int x_range, int y_range);

  // A stroke's samples as a path at the map's present fineness.
  Path simplify(const std::vector<Sample>& samples) const;
  // A stroke's path (as simplify gave it), drawn after those added before it.
  void add(Verdict verdict, const Path& path);

  // Each path kept of the verdict's strokes, in order: f(const Point* points, size_t count).
  template <class F>
  void for_each_path(Verdict verdict, F&& f) const {
    const Class& c = classes_[static_cast<size_t>(verdict)];
    size_t at = 0;
    for (const uint32_t n : c.lengths) {
      f(c.points.data() + at, static_cast<size_t>(n));
      at += n;
    }
  }

  double fineness() const { return fineness_; }  // in controller units
  size_t size() const { return size_; }          // points and paths kept
  // Strokes added but not kept (at the coarsest fineness, past the budget).
  uint64_t let_go() const { return let_go_; }
  // Paths kept of the verdict's strokes.
  size_t kept(Verdict verdict) const {
    return classes_[static_cast<size_t>(verdict)].lengths.size();
  }

 private:
  struct Class {
    std::vector<Point> points;
    std::vector<uint32_t> lengths;  // of each path, in order
    uint64_t seen = 0;              // paths added
    uint64_t stride = 1;            // one path kept in so many
  };
  void shrink();
  void recount();

  double fineness_ = 1;
  double coarsest_ = 1;
  Class classes_[4];  // by Verdict
  size_t size_ = 0;
  uint64_t let_go_ = 0;
};

}  // namespace report
