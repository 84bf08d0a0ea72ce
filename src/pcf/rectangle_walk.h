#pragma once
// The left-to-right walk over the common refinement of two Pcfs. Every
// two-operand Pcf operation (combine, the operators, the reductions, the pair
// integrals) is this walk with a per-rectangle operation inlined into it.

#include <cstddef>
#include <type_traits>
#include <vector>

#include "pcf/pcf.h"

#if defined(__GNUC__)
#define QM_ALWAYS_INLINE inline __attribute__((always_inline))
#define QM_LAMBDA_INLINE __attribute__((always_inline))
#else
#define QM_ALWAYS_INLINE inline
#define QM_LAMBDA_INLINE
#endif

namespace qm {

// Operations whose terms a walk may take in runs: it buffers
// op.lane_input(f_value, g_value) per rectangle, then op.lane_terms(inputs,
// n, out) gives the n terms, the bits of op(f_value, g_value) each.
template <class Op>
concept LaneOperation = requires { Op::lanes; } && (Op::lanes > 1);

// Adds each rectangle's op(f_value, g_value) * width to sum, in the walk's
// order. For a LaneOperation the rectangles are kept and their terms taken
// in runs; settle() adds the kept ones, and must come before sum is read or
// added to otherwise.
template <class T, class Op, bool Lanes = LaneOperation<Op>>
class RectangleSum {
public:
  RectangleSum(const Op& op, T& sum) : op_(op), sum_(sum) {}
  template <class V>
  QM_ALWAYS_INLINE void add(V f_value, V g_value, T width) {
    sum_ += op_(f_value, g_value) * width;
  }
  QM_ALWAYS_INLINE void settle() {}

private:
  const Op& op_;
  T& sum_;
};

template <class T, class Op>
class RectangleSum<T, Op, true> {
public:
  RectangleSum(const Op& op, T& sum) : op_(op), sum_(sum) {}
  QM_ALWAYS_INLINE void add(T f_value, T g_value, T width) {
    input_[n_] = op_.lane_input(f_value, g_value);
    width_[n_] = width;
    if (++n_ == kRun) settle();
  }
  void settle() {
    op_.lane_terms(input_, n_, input_);
    for (std::size_t k = 0; k < n_; ++k) sum_ += input_[k] * width_[k];
    n_ = 0;
  }

private:
  static constexpr std::size_t kRun = 64;
  const Op& op_;
  T& sum_;
  std::size_t n_ = 0;
  T input_[kRun];
  T width_[kRun];
};

// Where a walk stands: the cursors into f and g and the left end of the
// next rectangle.
template <class T>
struct WalkState {
  std::size_t i;
  std::size_t j;
  T left;
};

namespace detail {
// Calls visit; a visit that returns bool may ask the walk to pause (false).
template <class Visit, class T, class V>
QM_ALWAYS_INLINE bool visit_goes_on(Visit& visit, T left, T right, V fv, V gv) {
  if constexpr (std::is_same_v<decltype(visit(left, right, fv, gv)), bool>)
    return visit(left, right, fv, gv);
  else {
    visit(left, right, fv, gv);
    return true;
  }
}
}  // namespace detail

// Goes on with a walk from state s (see walk_rectangles) up to b, pausing
// once the cursor into f reaches f_stop or the one into g reaches g_stop
// (at most the last points; a cursor on its last point never pauses the
// walk). Returns true when the walk has ended; false when it paused, with s
// the state there, from which a later call resumes: at a stop, or just after
// a rectangle for which visit returned false. The stops bound the loops
// the walk runs anyway, so a walk with stops costs no more per rectangle.
namespace detail {
// The walk of walk_rectangles_until; without Stops the stops are the last
// points, and the plain walk is compiled without the checks for a pause.
template <bool Stops, class Point, class T, class Visit>
QM_ALWAYS_INLINE bool walk_rectangles_to(const Point* fp, std::size_t fn, const Point* gp, std::size_t gn,
                                         WalkState<T>& s, T b, std::size_t f_stop, std::size_t g_stop,
                                         Visit&& visit) {
  std::size_t i = s.i, j = s.j;
  const std::size_t f_last = fn - 1;
  const std::size_t g_last = gn - 1;
  T left = s.left;
  bool go = true;
  // Both cursors have a next point. The cursor moves are branch-free: the
  // comparison of random breakpoint times is unpredictable.
  while (i < f_stop && j < g_stop) {
    const auto fv = fp[i].value;
    const auto gv = gp[j].value;
    const T nf = fp[i + 1].time;
    const T ng = gp[j + 1].time;
    const bool move_f = !(ng < nf);
    const bool move_g = !(nf < ng);
    const T next = ng < nf ? ng : nf;  // == (move_f ? nf : ng), as a min instruction
    i += move_f;
    j += move_g;
    if (!(next < b)) {
      visit(left, b, fv, gv);
      return true;
    }
    go = detail::visit_goes_on(visit, left, next, fv, gv);
    left = next;
    if (!go) {
      s = {i, j, left};
      return false;
    }
  }
  if constexpr (Stops) {
    if (i < f_last && j < g_last) {  // at a stop
      s = {i, j, left};
      return false;
    }
  }
  // One Pcf is on its last point; the other walks its remaining points.
  while (i < f_stop) {
    const auto fv = fp[i].value;
    const T next = fp[++i].time;
    if (!(next < b)) {
      visit(left, b, fv, gp[j].value);
      return true;
    }
    go = detail::visit_goes_on(visit, left, next, fv, gp[j].value);
    left = next;
    if (!go) {
      s = {i, j, left};
      return false;
    }
  }
  while (j < g_stop) {
    const auto gv = gp[j].value;
    const T next = gp[++j].time;
    if (!(next < b)) {
      visit(left, b, fp[i].value, gv);
      return true;
    }
    go = detail::visit_goes_on(visit, left, next, fp[i].value, gv);
    left = next;
    if (!go) {
      s = {i, j, left};
      return false;
    }
  }
  if constexpr (Stops) {
    if (i < f_last || j < g_last) {  // at a stop
      s = {i, j, left};
      return false;
    }
  }
  visit(left, b, fp[i].value, gp[j].value);
  return true;
}
}  // namespace detail

template <class Point, class T, class Visit>
QM_ALWAYS_INLINE bool walk_rectangles_until(const Point* fp, std::size_t fn, const Point* gp,
                                            std::size_t gn, WalkState<T>& s, T b, std::size_t f_stop,
                                            std::size_t g_stop, Visit&& visit) {
  return detail::walk_rectangles_to<true>(fp, fn, gp, gn, s, b, f_stop, g_stop, static_cast<Visit&&>(visit));
}

// Goes on with a walk from state s (see walk_rectangles) up to b. Returns
// true when the walk has ended; false when visit returned false, with s the
// state just after that rectangle, from which a later call resumes.
template <class Point, class T, class Visit>
QM_ALWAYS_INLINE bool walk_rectangles_from(const Point* fp, std::size_t fn, const Point* gp,
                                           std::size_t gn, WalkState<T>& s, T b, Visit&& visit) {
  return detail::walk_rectangles_to<false>(fp, fn, gp, gn, s, b, fn - 1, gn - 1, static_cast<Visit&&>(visit));
}

// The state a walk over [a, ...) starts from.
template <class Point, class T>
QM_ALWAYS_INLINE WalkState<T> walk_start(const Point* fp, std::size_t fn, const Point* gp,
                                         std::size_t gn, T a) {
  return {find_start_piece(fp, fn, a), find_start_piece(gp, gn, a), a};
}

// Walks the rectangles of f and g over [a, b) (callers ensure a < b) and
// calls visit(left, right, f_value, g_value) for each, in time order.
//
// Each step moves the cursor whose next breakpoint comes first (both when
// they coincide, or when the comparison is undecided because of a NaN), so the
// walk always ends. A breakpoint at or beyond b ends the walk; several points
// at one time give zero-length rectangles for all but the last of them.
// An empty operand yields no rectangle.
//
// Always inlined: the caller's accumulators then stay in registers.
template <class Point, class T, class Visit>
QM_ALWAYS_INLINE void walk_rectangles(const Point* fp, std::size_t fn, const Point* gp, std::size_t gn, T a,
                            T b, Visit&& visit) {
  if (fn == 0 || gn == 0) return;  // outside the invariants: nothing to walk
  WalkState<T> s = walk_start(fp, fn, gp, gn, a);
  walk_rectangles_from(fp, fn, gp, gn, s, b, visit);
}

template <class T, class V, class Visit>
QM_ALWAYS_INLINE void walk_rectangles(const Pcf<T, V>& f, const Pcf<T, V>& g, T a, T b, Visit&& visit) {
  walk_rectangles(f.points.data(), f.points.size(), g.points.data(), g.points.size(), a, b,
                  static_cast<Visit&&>(visit));
}

// The rectangles of f and g over [a, b), zero-length ones included, nothing
// joined. Empty when a is not below b (or either bound is NaN).
template <class T, class V>
std::vector<Rectangle<T, V>> iterate_rectangles(const Pcf<T, V>& f, const Pcf<T, V>& g, T a, T b);

#define QM_ITERATE_RECTANGLES_EXTERN(V)                                          \
  extern template std::vector<Rectangle<V, V>> iterate_rectangles(const Pcf<V, V>&, \
                                                                  const Pcf<V, V>&, V, V);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_ITERATE_RECTANGLES_EXTERN)
#undef QM_ITERATE_RECTANGLES_EXTERN

}  // namespace qm
