#pragma once
// The rectangle walk for work that may run long in one call: on a caller's
// thread (Pcf arithmetic, combine, iterate_rectangles) or as one long item on
// the pool (Pcf tensor arithmetic, the reductions). It counts the rectangles
// it visits and pauses about every kInterruptPollElements of them to run the
// interrupt check (tensor/interrupt_poll.h), which throws to end the walk:
// Ctrl-C on a caller's thread, a stopped run on a pool worker. Between
// pauses it is the plain walk, so the count costs one decrement per
// rectangle and nothing is checked inside a visit.

#include <cstddef>

#include "pcf/pcf.h"
#include "pcf/rectangle_walk.h"
#include "tensor/interrupt_poll.h"

namespace qm {

// walk_rectangles over [a, b) (callers ensure a < b), counting with poll.
template <class Point, class T, class Visit>
QM_ALWAYS_INLINE void walk_rectangles_interruptibly(const Point* fp, std::size_t fn, const Point* gp,
                                                    std::size_t gn, T a, T b, InterruptPoll& poll,
                                                    Visit&& visit) {
  if (fn == 0 || gn == 0) return;
  using V = decltype(Point::value);
  WalkState<T> s = walk_start(fp, fn, gp, gn, a);
  for (;;) {
    // A walk has fewer than fn + gn rectangles; span() is at least 1.
    const std::size_t budget = poll.span(fn + gn);
    std::size_t left = budget;
    const bool ended = walk_rectangles_from(fp, fn, gp, gn, s, b, [&](T l, T r, V fv, V gv) {
      visit(l, r, fv, gv);
      return --left != 0;
    });
    poll.count(budget - left);  // at a pause this is the whole budget: the check runs
    if (ended) return;
  }
}

template <class T, class V, class Visit>
QM_ALWAYS_INLINE void walk_rectangles_interruptibly(const Pcf<T, V>& f, const Pcf<T, V>& g, T a, T b,
                                                    InterruptPoll& poll, Visit&& visit) {
  walk_rectangles_interruptibly(f.points.data(), f.points.size(), g.points.data(), g.points.size(), a,
                                b, poll, static_cast<Visit&&>(visit));
}

}  // namespace qm
