#pragma once
// The left-to-right walk over the common refinement of two Pcfs. Every
// two-operand Pcf operation (combine, the operators, the reductions, the pair
// integrals) is this walk with a per-rectangle operation inlined into it.

#include <cstddef>
#include <vector>

#include "pcf/pcf.h"

#if defined(__GNUC__)
#define QM_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define QM_ALWAYS_INLINE inline
#endif

namespace qm {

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
  std::size_t i = find_start_piece(fp, fn, a);
  std::size_t j = find_start_piece(gp, gn, a);
  const std::size_t f_last = fn - 1;
  const std::size_t g_last = gn - 1;
  T left = a;

  // Both cursors have a next point. The cursor moves are branch-free: the
  // comparison of random breakpoint times is unpredictable.
  while (i < f_last && j < g_last) {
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
      return;
    }
    visit(left, next, fv, gv);
    left = next;
  }
  // One Pcf is on its last point; the other walks its remaining points.
  while (i < f_last) {
    const auto fv = fp[i].value;
    const T next = fp[++i].time;
    if (!(next < b)) {
      visit(left, b, fv, gp[j].value);
      return;
    }
    visit(left, next, fv, gp[j].value);
    left = next;
  }
  while (j < g_last) {
    const auto gv = gp[j].value;
    const T next = gp[++j].time;
    if (!(next < b)) {
      visit(left, b, fp[i].value, gv);
      return;
    }
    visit(left, next, fp[i].value, gv);
    left = next;
  }
  visit(left, b, fp[i].value, gp[j].value);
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
