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

// points := a copy of from, its storage reused where it is large enough,
// counting the points with poll.
template <class Point>
void copy_points(const std::vector<Point>& from, std::vector<Point>& points, InterruptPoll& poll) {
  points.clear();
  points.reserve(from.size());
  poll.for_each_piece(from.size(), [&](std::size_t lo, std::size_t hi) {
    points.insert(points.end(), from.data() + lo, from.data() + hi);
  });
}

template <class Point>
void copy_points(const std::vector<Point>& from, std::vector<Point>& points) {
  InterruptPoll poll;
  copy_points(from, points, poll);
}

// The points of f with every value replaced by op(value); times untouched.
// Each piece between polls is copied whole and then mapped in place: for
// long Pcfs a plain copy runs at memory speed, faster than copying and
// mapping alternately in cache-sized blocks.
template <class T, class V, class Op>
Pcf<T, V> map_values(const Pcf<T, V>& f, Op&& op) {
  typename Pcf<T, V>::point_vector out;
  out.reserve(f.points.size());
  const auto* from = f.points.data();
  InterruptPoll poll;
  poll.for_each_piece(f.points.size(), [&](std::size_t lo, std::size_t hi) {
    out.insert(out.end(), from + lo, from + hi);
    auto* points = out.data();
    for (std::size_t k = lo; k < hi; ++k) points[k].value = op(points[k].value);
  });
  return Pcf<T, V>(std::move(out));
}

template <class T, class V>
Pcf<T, V> copy_of(const Pcf<T, V>& f) {
  typename Pcf<T, V>::point_vector points;
  copy_points(f.points, points);
  return Pcf<T, V>(std::move(points));
}

}  // namespace qm
