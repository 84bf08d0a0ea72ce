#pragma once
// qm::combine: a new Pcf whose value on each rectangle of the walk of f and g
// over the whole time axis is op(rectangle), neighbouring equal values joined.

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "module/interrupt_poll.h"
#include "pcf/interruptible_walk.h"
#include "pcf/pcf.h"
#include "pcf/point_copy.h"
#include "pcf/rectangle_walk.h"

namespace qm {

namespace detail {

// Runs op over the rectangles of f and g from 0 to the end time and writes
// the joined points to out, which must have room for one point per rectangle
// (a walk has at most fn + gn - 1). Returns the number written. op is called
// once per rectangle, in time order. The walk runs the interrupt check by
// the rectangles it visits (on a pool worker: a stopped run ends it).
template <class Point, class Op>
inline std::size_t combine_points(const Point* fp, std::size_t fn, const Point* gp, std::size_t gn,
                                  Op& op, Point* out) {
  using T = decltype(Point::time);
  using V = decltype(Point::value);
  std::size_t count = 0;
  InterruptPoll poll;
  walk_rectangles_interruptibly(fp, fn, gp, gn, T(0), end_time<T>(), poll, [&](T left, T right, V fv, V gv) {
    const V v = op(Rectangle<T, V>{left, right, fv, gv});
    // Exact comparison: a NaN never equals anything, so NaN pieces stay apart.
    if (count == 0 || !(v == out[count - 1].value)) out[count++] = Point{left, v};
  });
  return count;
}

}  // namespace detail

// combine_with writing into out, whose storage is reused: out is cleared,
// grown once to the most rectangles a walk can have, and filled in one pass;
// it is trimmed when joining left it much shorter. out must be neither f nor
// g. The walk runs the interrupt check by the rectangles it visits; if that
// or op throws, out holds the points made so far.
template <class T, class V, class Op>
void combine_into(const Pcf<T, V>& f, const Pcf<T, V>& g, Op&& op, typename Pcf<T, V>::point_vector& out) {
  using Point = typename Pcf<T, V>::Point;
  const std::size_t bound = f.points.size() + g.points.size();
  out.clear();
  out.reserve(bound);
  // Appends stay within the reserved bound, so none reallocates.
  InterruptPoll poll;
  walk_rectangles_interruptibly(f, g, T(0), end_time<T>(), poll, [&](T left, T right, V fv, V gv) {
    const V v = op(Rectangle<T, V>{left, right, fv, gv});
    // Exact comparison: a NaN never equals anything, so NaN pieces stay apart.
    if (out.empty() || !(v == out.back().value)) out.push_back(Point{left, v});
  });
  if (2 * out.size() < bound) {
    // Trimmed by a copy in polled pieces: shrink_to_fit copies them all at once.
    typename Pcf<T, V>::point_vector trimmed;
    copy_points(out, trimmed);
    out.swap(trimmed);
  }
}

// combine with any callable taking a Rectangle by const reference; the
// operators and reductions use this form so the operation is inlined.
template <class T, class V, class Op>
Pcf<T, V> combine_with(const Pcf<T, V>& f, const Pcf<T, V>& g, Op&& op) {
  typename Pcf<T, V>::point_vector points;
  combine_into(f, g, op, points);
  return Pcf<T, V>(std::move(points));
}

template <class T, class V>
using RectangleOperation = std::function<V(const Rectangle<T, V>&)>;

// T and V come from f and g alone, so op may be any callable that converts.
template <class T, class V>
Pcf<T, V> combine(const Pcf<T, V>& f, const Pcf<T, V>& g,
                  const std::type_identity_t<RectangleOperation<T, V>>& op);

#define QM_COMBINE_EXTERN(V)                                                    \
  extern template Pcf<V, V> combine(const Pcf<V, V>&, const Pcf<V, V>&, \
                                    const RectangleOperation<V, V>&);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_COMBINE_EXTERN)
#undef QM_COMBINE_EXTERN

}  // namespace qm
