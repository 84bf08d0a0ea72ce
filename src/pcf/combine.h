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

// The visit of a combine's walk: appends op(rectangle) at the rectangle's
// left end unless it equals the value last appended. out has room for every
// rectangle, so no append reallocates.
template <class T, class V, class Op>
QM_ALWAYS_INLINE auto appending(Op& op, typename Pcf<T, V>::point_vector& out) {
  using Point = typename Pcf<T, V>::Point;
  return [&op, &out](T left, T right, V fv, V gv) QM_LAMBDA_INLINE {
    const V v = op(Rectangle<T, V>{left, right, fv, gv});
    // Exact comparison: a NaN never equals anything, so NaN pieces stay apart.
    if (out.empty() || !(v == out.back().value)) out.push_back(Point{left, v});
  };
}

// The walk of combine_into when a check falls due within it. Out of line:
// the usual walk, inlined in combine_into, then keeps its registers.
template <class T, class V, class Op>
[[gnu::noinline]] void combine_with_stops(const Pcf<T, V>& f, const Pcf<T, V>& g, Op& op,
                                          typename Pcf<T, V>::point_vector& out, InterruptPoll& poll) {
  walk_rectangles_interruptibly(f, g, T(0), end_time<T>(), poll, appending<T, V>(op, out));
}

// out trimmed to its size by a copy in polled pieces (shrink_to_fit copies
// them all at once). Out of line: the usual walk has no use for it.
template <class Point>
[[gnu::noinline]] void trim_points(std::vector<Point>& out, InterruptPoll& poll) {
  std::vector<Point> trimmed;
  copy_points(out, trimmed, poll);
  out.swap(trimmed);
}

}  // namespace detail

// combine_with writing into out, whose storage is reused: out is cleared,
// grown once to the most rectangles a walk can have, and filled in one pass;
// it is trimmed when joining left it much shorter. out must be neither f nor
// g. The walk counts the breakpoints it passes with poll, which runs the
// interrupt check when one falls due; if that or op throws, out holds the
// points made so far.
// Flattened: the append of the usual walk must be inlined into its loop,
// which the compiler declines with the walk with stops beside it.
template <class T, class V, class Op>
#if defined(__GNUC__)
[[gnu::flatten]]
#endif
void combine_into(const Pcf<T, V>& f, const Pcf<T, V>& g, Op&& op, typename Pcf<T, V>::point_vector& out,
                  InterruptPoll& poll) {
  const std::size_t fn = f.points.size();
  const std::size_t gn = g.points.size();
  const std::size_t bound = fn + gn;
  out.clear();
  out.reserve(bound);
  // Most walks end before a check falls due (a tensor of small Pcfs makes
  // millions of them): counted up front, they run as the plain walk.
  if (fn != 0 && gn != 0) {
    if (poll.take(bound - 2))
      walk_rectangles(f, g, T(0), end_time<T>(), detail::appending<T, V>(op, out));
    else
      detail::combine_with_stops(f, g, op, out, poll);
  }
  if (2 * out.size() < bound) detail::trim_points(out, poll);
}

// The same with a poll of its own.
template <class T, class V, class Op>
void combine_into(const Pcf<T, V>& f, const Pcf<T, V>& g, Op&& op, typename Pcf<T, V>::point_vector& out) {
  InterruptPoll poll;
  combine_into(f, g, op, out, poll);
}

// combine with any callable taking a Rectangle by const reference; the
// operators and reductions use this form so the operation is inlined.
template <class T, class V, class Op>
Pcf<T, V> combine_with(const Pcf<T, V>& f, const Pcf<T, V>& g, Op&& op, InterruptPoll& poll) {
  typename Pcf<T, V>::point_vector points;
  combine_into(f, g, op, points, poll);
  return Pcf<T, V>(std::move(points));
}

template <class T, class V, class Op>
Pcf<T, V> combine_with(const Pcf<T, V>& f, const Pcf<T, V>& g, Op&& op) {
  InterruptPoll poll;
  return combine_with(f, g, op, poll);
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
