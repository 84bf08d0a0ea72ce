#pragma once
// The rectangle walk for work that may run long in one call: on a caller's
// thread (Pcf arithmetic, combine, iterate_rectangles) or as one long item on
// the pool (Pcf tensor arithmetic, the reductions). It counts the
// breakpoints it passes and pauses about every kInterruptPollElements of
// them to run the interrupt check (module/interrupt_poll.h), which throws to
// end the walk: Ctrl-C on a caller's thread, a stopped run on a pool worker.
// The pauses are stops of the cursors, which bound the loops the walk runs
// anyway: nothing is counted or checked per rectangle.

#include <algorithm>
#include <cstddef>

#include "module/interrupt_poll.h"
#include "pcf/pcf.h"
#include "pcf/rectangle_walk.h"

namespace qm {

namespace detail {
// The walk from s in stretches that end where a check falls due. Out of
// line: only walks that reach a check come here, and the short walk inlined
// at every call then compiles as the plain walk does.
template <class Point, class T, class Visit>
[[gnu::noinline]] void walk_rectangles_in_stretches(const Point* fp, std::size_t fn, const Point* gp,
                                                    std::size_t gn, WalkState<T> s, T b,
                                                    InterruptPoll& poll, Visit& visit) {
  for (;;) {
    // Each cursor may pass half of what is left before the check: together
    // they pass at most all of it, at least half unless a Pcf ends.
    const std::size_t half = std::max<std::size_t>(1, poll.span(fn + gn) / 2);
    const std::size_t passed = s.i + s.j;
    if (walk_rectangles_until(fp, fn, gp, gn, s, b, std::min(fn - 1, s.i + half),
                              std::min(gn - 1, s.j + half), visit)) {
      // Up to the last points (all of them, for a walk to the end of time),
      // so that the count goes on into the next walk.
      poll.count(fn + gn - 2 - passed);
      return;
    }
    poll.count(s.i + s.j - passed);
  }
}
}  // namespace detail

// walk_rectangles over [a, b) (callers ensure a < b), counting with poll.
template <class Point, class T, class Visit>
QM_ALWAYS_INLINE void walk_rectangles_interruptibly(const Point* fp, std::size_t fn, const Point* gp,
                                                    std::size_t gn, T a, T b, InterruptPoll& poll,
                                                    Visit&& visit) {
  if (fn == 0 || gn == 0) return;
  WalkState<T> s = walk_start(fp, fn, gp, gn, a);
  // Most walks end before a check falls due (a tensor of small Pcfs makes
  // millions of them): counted up front, they run without stops.
  if (poll.take(fn + gn - 2)) {
    walk_rectangles_from(fp, fn, gp, gn, s, b, visit);
    return;
  }
  detail::walk_rectangles_in_stretches(fp, fn, gp, gn, s, b, poll, visit);
}

template <class T, class V, class Visit>
QM_ALWAYS_INLINE void walk_rectangles_interruptibly(const Pcf<T, V>& f, const Pcf<T, V>& g, T a, T b,
                                                    InterruptPoll& poll, Visit&& visit) {
  walk_rectangles_interruptibly(f.points.data(), f.points.size(), g.points.data(), g.points.size(), a,
                                b, poll, static_cast<Visit&&>(visit));
}

}  // namespace qm
