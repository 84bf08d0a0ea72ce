#pragma once
// Copies of a Pcf's points that answer interrupts: a long Pcf is copied in
// pieces with the interrupt check (module/interrupt_poll.h) run between
// them, counting the points, so that copying many millions of points is
// never a call that ignores Ctrl-C (or, as a pool item, a stopped run).
// The copy is private until it is returned: a check that throws drops it
// whole.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "module/interrupt_poll.h"
#include "pcf/pcf.h"

namespace qm {

namespace detail {
// Points copied and mapped at a time within a piece: the mapping then reads
// what the copy just wrote from the nearest cache.
inline constexpr std::size_t kPointCopyBlock = 2048;
}  // namespace detail

// The points of f with every value replaced by op(value); times untouched.
template <class T, class V, class Op>
Pcf<T, V> map_values(const Pcf<T, V>& f, Op&& op) {
  using Point = typename Pcf<T, V>::Point;
  typename Pcf<T, V>::point_vector out;
  out.reserve(f.points.size());
  const Point* from = f.points.data();
  InterruptPoll poll;
  poll.for_each_piece(f.points.size(), [&](std::size_t lo, std::size_t hi) {
    for (std::size_t b = lo; b < hi; b += detail::kPointCopyBlock) {
      const std::size_t e = std::min(hi, b + detail::kPointCopyBlock);
      const std::size_t start = out.size();
      out.insert(out.end(), from + b, from + e);
      for (std::size_t k = start; k < out.size(); ++k) out[k].value = op(out[k].value);
    }
  });
  return Pcf<T, V>(std::move(out));
}

// points := a copy of from, its storage reused where it is large enough.
template <class Point>
void copy_points(const std::vector<Point>& from, std::vector<Point>& points) {
  points.clear();
  points.reserve(from.size());
  InterruptPoll poll;
  poll.for_each_piece(from.size(), [&](std::size_t lo, std::size_t hi) {
    points.insert(points.end(), from.data() + lo, from.data() + hi);
  });
}

template <class T, class V>
Pcf<T, V> copy_of(const Pcf<T, V>& f) {
  typename Pcf<T, V>::point_vector points;
  copy_points(f.points, points);
  return Pcf<T, V>(std::move(points));
}

}  // namespace qm
