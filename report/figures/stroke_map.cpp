#include "report/figures/stroke_map.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace report {

namespace {

// The distance of p from the segment a-b.
double distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax;
  const double dy = by - ay;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Ramer-Douglas-Peucker over n points (x_of(i), y_of(i)), with a stack of its own rather than
// recursion, so that a stroke of any length is simplified: the first and last points, and
// every point that strays more than `tolerance` from the path through those kept around it.
template <class X, class Y>
StrokeMap::Path simplified(size_t n, X x_of, Y y_of, double tolerance) {
  StrokeMap::Path out;
  if (n == 0) return out;
  std::vector<bool> keep(n, false);
  keep[0] = true;
  keep[n - 1] = true;
  std::vector<std::pair<size_t, size_t>> pending;
  if (n > 2) pending.emplace_back(0, n - 1);
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    double farthest = -1;
    size_t at = a;
    for (size_t i = a + 1; i < b; ++i) {
      const double d = distance(x_of(i), y_of(i), x_of(a), y_of(a), x_of(b), y_of(b));
      if (d > farthest) {
        farthest = d;
        at = i;
      }
    }
    if (farthest <= tolerance) continue;
    keep[at] = true;
    if (at - a > 1) pending.emplace_back(a, at);
    if (b - at > 1) pending.emplace_back(at, b);
  }
  for (size_t i = 0; i < n; ++i)
    if (keep[i]) out.push_back({static_cast<int16_t>(x_of(i)), static_cast<int16_t>(y_of(i))});
  return out;
}

}  // namespace

StrokeMap::StrokeMap(int x_range, int y_range) {
  const int range = std::max({x_range, y_range, 1});
  // About a third of a point on the page, whose map is some 330 points wide.
  fineness_ = range / 1024.0;
  coarsest_ = range / 64.0;
}

StrokeMap::Path StrokeMap::simplify(const std::vector<Sample>& samples) const {
  return simplified(
      samples.size(), [&](size_t i) { return static_cast<double>(samples[i].x); },
      [&](size_t i) { return static_cast<double>(samples[i].y); }, fineness_);
}

void StrokeMap::add(Verdict verdict, const Path& path) {
  Class& c = classes_[static_cast<size_t>(verdict)];
  if (c.seen++ % c.stride != 0 || path.empty()) {
    ++let_go_;
    return;
  }
  c.points.insert(c.points.end(), path.begin(), path.end());
  c.lengths.push_back(static_cast<uint32_t>(path.size()));
  size_ += path.size() + 1;
  while (size_ > budget) shrink();
}

void StrokeMap::recount() {
  size_ = 0;
  for (const Class& c : classes_) size_ += c.points.size() + c.lengths.size();
}

void StrokeMap::shrink() {
  if (fineness_ < coarsest_) {
    fineness_ = std::min(coarsest_, 2 * fineness_);
    for (Class& c : classes_) {
      std::vector<Point> points;
      size_t at = 0;
      for (uint32_t& n : c.lengths) {
        const Point* p = c.points.data() + at;
        at += n;
        const Path path = simplified(
            n, [&](size_t i) { return static_cast<double>(p[i].x); },
            [&](size_t i) { return static_cast<double>(p[i].y); }, fineness_);
        points.insert(points.end(), path.begin(), path.end());
        n = static_cast<uint32_t>(path.size());
      }
      c.points = std::move(points);
    }
    recount();
    return;
  }
  // At the coarsest: every second path of each verdict that has two, and as many of those to
  // come, so that what is drawn keeps the proportions of what was.
  bool thinned = false;
  for (Class& c : classes_) {
    if (c.lengths.size() < 2) continue;
    thinned = true;
    std::vector<Point> points;
    std::vector<uint32_t> lengths;
    size_t at = 0;
    for (size_t k = 0; k < c.lengths.size(); ++k) {
      const uint32_t n = c.lengths[k];
      if (k % 2 == 0) {
        points.insert(points.end(), c.points.begin() + static_cast<std::ptrdiff_t>(at),
                      c.points.begin() + static_cast<std::ptrdiff_t>(at + n));
        lengths.push_back(n);
      } else {
        ++let_go_;
      }
      at += n;
    }
    c.points = std::move(points);
    c.lengths = std::move(lengths);
    c.stride *= 2;
  }
  recount();
  if (thinned) return;
  // One path of each verdict and still too many points: the longest is cut short.
  Class* longest = &classes_[0];
  for (Class& c : classes_)
    if (c.points.size() > longest->points.size()) longest = &c;
  const size_t keep = budget / 8;
  if (longest->points.size() > keep) {
    longest->points.resize(keep);
    longest->lengths.assign(1, static_cast<uint32_t>(keep));
  }
  recount();
}

}  // namespace report
