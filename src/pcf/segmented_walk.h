#pragma once
// The integral of one long pair of Pcfs with the walk cut into segments that
// are walked side by side: one walk is a single dependency chain, so a long
// pair would otherwise run at the speed of that chain.
//
// Each round cuts the next stretch of the walk into kSegments pieces at
// breakpoints of the longer Pcf: the state the walk passes there (both
// cursors and the left end) is found by binary searches, and the pieces
// are walked in lockstep, each writing its rectangles' contributions into a
// small buffer. The buffers are then added to the sum in time order, so the
// result is bit-identical to the one-pair walk. A piece counts only when its
// walk arrives exactly at the state the next piece started from; otherwise
// (times out of order, NaN times) the walk goes on one rectangle at a time
// from the last state known good. The ends of the walk are walked plainly.
// Between rounds the interrupt check runs by the breakpoints passed.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "module/interrupt_poll.h"
#include "pcf/pcf.h"
#include "pcf/rectangle_walk.h"

namespace qm {

namespace detail {

inline constexpr std::size_t kSegments = 4;
inline constexpr std::size_t kSegmentSteps = 2048;  // rectangles a piece may hold

// The first position in [lo, hi) for which below(position) is false (hi
// when there is none), below holding for a prefix of positions.
template <class Below>
std::size_t first_not_below(std::size_t lo, std::size_t hi, Below& below) {
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (below(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The first position in [0, n) for which below(position) is false, below
// holding for a prefix of positions and for `from`: a gallop from `from`,
// then a binary search; cuts lie close to the cursors.
template <class Below>
std::size_t gallop(std::size_t from, std::size_t n, Below&& below) {
  std::size_t lo = from + 1, span = 1;  // below(lo - 1) holds
  std::size_t hi = lo;
  while (hi < n && below(hi)) {
    lo = hi + 1;
    span *= 2;
    hi = std::min(n, lo + span);
  }
  hi = std::min(hi, n);
  return first_not_below(lo, hi, below);
}

// The same, starting from a guess of the answer in (from, n): a gallop
// from the guess in the direction it is off. Each probe may miss the cache,
// so a good guess saves most of them.
template <class Below>
std::size_t gallop_near(std::size_t from, std::size_t guess, std::size_t n, Below&& below) {
  guess = std::clamp(guess, from + 1, n);
  if (guess < n && below(guess)) return gallop(guess, n, below);
  std::size_t hi = guess, span = 1;  // below(hi) fails, or hi == n
  while (hi - from > span && !below(hi - span)) {
    hi -= span;
    span *= 2;
  }
  std::size_t lo = hi - from > span ? hi - span + 1 : from + 1;
  return first_not_below(lo, hi, below);
}

// The first point of p at or after `from` whose time is not below t, and
// the first whose time is above t (`from`'s time below t); times in order.
template <class Point, class T>
std::size_t lower_time(const Point* p, std::size_t n, std::size_t from, T t,
                       std::size_t guess = 0) {
  return gallop_near(from, guess, n, [p, t](std::size_t k) { return p[k].time < t; });
}
template <class Point, class T>
std::size_t upper_time(const Point* p, std::size_t n, std::size_t from, T t) {
  return gallop(from, n, [p, t](std::size_t k) { return !(t < p[k].time); });
}

// The state of the walk just after the cursor into `a` (the longer Pcf)
// moved onto point k, when times are in order: the cursor into `b` has
// passed every point of b before t = a[k].time, and as many of b's points
// at t as a's points at t up to k (ties move both cursors). `a_from` and
// `b_from` are cursors the walk has reached before, `b_guess` a guess of
// the answer.
template <class Point, class T>
std::size_t other_cursor(const Point* a, std::size_t an, std::size_t a_from, const Point* b,
                         std::size_t bn, std::size_t b_from, std::size_t b_guess, std::size_t k,
                         T t) {
  if (!(a[a_from].time < t) || !(b[b_from].time < t)) return bn;  // ties reach back: no cut
  const std::size_t rank = a[k - 1].time < t ? 0 : k - lower_time(a, k + 1, a_from, t);
  const std::size_t lo = lower_time(b, bn, b_from, t, b_guess + 1);
  const std::size_t hi = lo < bn && !(t < b[lo].time) ? upper_time(b, bn, lo, t) : lo;
  return lo - 1 + std::min(rank + 1, hi - lo);
}

// Walks pieces [0, pieces) in lockstep: piece p from `from[p]` to `to[p]`,
// writing the contribution of its n-th rectangle to out[p][n] and its number
// of rectangles to count[p]. For an operation whose terms are taken in runs
// (LaneOperation) it writes the rectangle's width to out[p][n] and its input
// to inputs[p][n] instead: lane_contributions turns them into contributions. A piece stops once its cursor into the cut Pcf
// (f when OnF) reaches the cut or the walk ends; all stop after the most
// steps any piece can take. ok[p] tells whether piece p stopped exactly at
// `to[p]` within its own `steps[p]`. The cuts keep every cursor below its
// Pcf's last point within those steps. A piece that went astray may have
// written past its room, into the rooms of later pieces, which are then
// not used either.
//
// Meanwhile the loop adds the contributions [pending, pending_end) of the
// previous round to sum, a few per step: that chain of additions then runs
// beside the walks instead of after them.
template <bool OnF, class Point, class T, class Op>
QM_ALWAYS_INLINE void walk_pieces(const Op& op, const Point* fp, const Point* gp,
                                  const WalkState<T>* from, const WalkState<T>* to,
                                  const std::size_t* steps, std::size_t pieces,
                                  T* const* out, T* const* inputs, std::size_t* count, bool* ok,
                                  const T*& pending,
                                  const T* pending_end, T& sum) {
  constexpr T b = end_time<T>();
  // Where a lane waits once its piece is over: every step there ends at
  // once, without reading past it.
  static constexpr Point park[2] = {{T(0), T(0)}, {std::numeric_limits<T>::infinity(), T(0)}};
  const Point* f[kSegments];
  const Point* g[kSegments];
  const Point* stop[kSegments];
  T left[kSegments];
  bool live[kSegments];
  std::size_t most = 0;
  for (std::size_t p = 0; p < kSegments; ++p) {
    live[p] = p < pieces;
    stop[p] = live[p] ? (OnF ? fp + to[p].i : gp + to[p].j) : nullptr;
    f[p] = live[p] ? fp + from[p].i : park;
    g[p] = live[p] ? gp + from[p].j : park;
    left[p] = live[p] ? from[p].left : T(0);
    if (live[p]) most = std::max(most, steps[p]);
  }
  T total = sum;
  const T* add = pending;
  std::size_t active = pieces;
  for (std::size_t n = 0; active != 0; ++n) {
    if (n == most) {  // pieces that went astray: give up on them
      for (std::size_t p = 0; p < kSegments; ++p)
        if (live[p]) {
          ok[p] = false;
          count[p] = n;
          live[p] = false;
        }
      break;
    }
    if (pending_end - add >= std::ptrdiff_t(kSegments)) {
#pragma GCC unroll 8
      for (std::size_t p = 0; p < kSegments; ++p) total += add[p];
      add += kSegments;
    }
#pragma GCC unroll 8
    for (std::size_t p = 0; p < kSegments; ++p) {
      const T fv = f[p]->value, gv = g[p]->value;
      const T nf = f[p][1].time, ng = g[p][1].time;
      const T next = ng < nf ? ng : nf;
      const Point* fn = f[p] + !(ng < nf);
      const Point* gn = g[p] + !(nf < ng);
      constexpr bool lanes = LaneOperation<Op>;
      const T c = lanes ? next - left[p] : op(fv, gv) * (next - left[p]);
      if (((OnF ? fn : gn) == stop[p]) | !(next < b)) [[unlikely]] {
        if (!live[p]) continue;  // parked
        out[p][n] = c;
        if constexpr (lanes) inputs[p][n] = op.lane_input(fv, gv);
        ok[p] = fn == fp + to[p].i && gn == gp + to[p].j && next < b && next == to[p].left &&
                n < steps[p];
        count[p] = n + 1;
        live[p] = false;
        f[p] = g[p] = park;
        --active;
        continue;
      }
      out[p][n] = c;
      if constexpr (lanes) inputs[p][n] = op.lane_input(fv, gv);
      f[p] = fn;
      g[p] = gn;
      left[p] = next;
    }
  }
  pending = add;
  sum = total;
}

// The contributions of n rectangles from their inputs and widths, in place
// of the widths: each the term times the width, as the one-pair walk forms it.
template <class Op, class T>
void lane_contributions(const Op& op, T* inputs, std::size_t n, T* widths) {
  op.lane_terms(inputs, n, inputs);
  for (std::size_t k = 0; k < n; ++k) widths[k] = inputs[k] * widths[k];
}

// Counts the rectangles of a round of a segmented walk for the interrupt
// check: the cursors' moves since `passed`, their sum after the last round.
// Out of line and with the thread's count, so that nothing of it stays in a
// register across the rounds' loop, which needs every one (a count held
// there slowed the walk by 3%).
template <class T>
[[gnu::noinline]] void count_round(const WalkState<T>& s, std::size_t& passed) {
  InterruptPoll poll;
  poll.count(s.i + s.j - passed);
  passed = s.i + s.j;
}

// Goes on with the plain walk from s for about a round's worth of
// rectangles; true when the walk has ended.
template <class Point, class T, class Add>
bool walk_budget(const Point* fp, std::size_t fn, const Point* gp, std::size_t gn,
                 WalkState<T>& s, Add& add) {
  std::size_t budget = kSegments * kSegmentSteps;
  return walk_rectangles_from(fp, fn, gp, gn, s, end_time<T>(), [&](T l, T r, T fv, T gv) {
    add(l, r, fv, gv);
    return --budget != 0;
  });
}

}  // namespace detail

// Adds the integral from 0 of op(f, g) over the rectangles of f and g to
// acc, as integrate() does, in segments. Aligned to a cache line: the
// rounds' loop ran up to 7% slower or faster as changes elsewhere in the
// module moved it against the instruction fetch's boundaries.
template <class T, class Op>
[[gnu::aligned(64)]] void integrate_segmented(const Pcf<T, T>& f, const Pcf<T, T>& g, T& acc,
                                              const Op& op) {
  using detail::kSegments;
  using detail::kSegmentSteps;
  const auto* fp = f.points.data();
  const auto* gp = g.points.data();
  const std::size_t fn = f.points.size(), gn = g.points.size();
  if (fn == 0 || gn == 0) return;
  constexpr T b = end_time<T>();
  T sum = acc;
  // The plain walks' rectangles (settled before anything else adds to sum).
  constexpr bool lanes = LaneOperation<Op>;
  RectangleSum<T, Op> rectangles(op, sum);
  auto add = [&rectangles](T left, T right, T fv, T gv) { rectangles.add(fv, gv, right - left); };
  auto settle = [&rectangles] { rectangles.settle(); };
  WalkState<T> s = walk_start(fp, fn, gp, gn, T(0));
  if (fn + gn < 2 * kSegments * kSegmentSteps) {  // too short to pay
    walk_rectangles_from(fp, fn, gp, gn, s, b, add);
    settle();
    acc = sum;
    return;
  }
  const std::size_t f_last = fn - 1, g_last = gn - 1;
  // Split on the longer Pcf, spacing the cuts so that a piece holds about
  // three quarters of a buffer.
  const bool on_f = fn >= gn;
  const double share = double(on_f ? fn : gn) / double(fn + gn);
  const double ratio = double(on_f ? gn : fn) / double(on_f ? fn : gn);
  const std::size_t step = std::max<std::size_t>(1, std::size_t(0.75 * kSegmentSteps * share));
  // Two rounds of contributions: the one being walked and the one being
  // added, packed to the front of its buffer.
  alignas(64) T bufs[2][(kSegments + 1) * kSegmentSteps];
  // The rectangles' inputs, for operations whose terms are taken in runs:
  // at the place of their widths in the round's buffer.
  alignas(64) T input_buf[lanes ? (kSegments + 1) * kSegmentSteps : 1];
  int cur = 0;
  const T* pending = bufs[1];
  const T* pending_end = bufs[1];
  auto flush = [&] {
    for (; pending != pending_end; ++pending) sum += *pending;
  };
  std::size_t passed = s.i + s.j;
  for (;; detail::count_round(s, passed)) {
    // The cuts of this round: targets[k] is where piece k ends. A cut is
    // brought closer when the piece could outgrow its buffer or reach the
    // last point of either Pcf.
    WalkState<T> targets[kSegments];
    std::size_t steps[kSegments];
    std::size_t pieces = 0;
    std::size_t cur_a = on_f ? s.i : s.j, cur_b = on_f ? s.j : s.i;
    const std::size_t a_last = on_f ? f_last : g_last, b_last = on_f ? g_last : f_last;
    for (; pieces < kSegments; ++pieces) {
      bool cut = false;
      for (std::size_t st = step; st != 0 && !cut; st /= 2) {
        const std::size_t k = cur_a + st;
        if (k >= a_last) continue;
        const T t = on_f ? fp[k].time : gp[k].time;
        if (!(t > T(0) && t < b)) break;
        // The other cursor moves about as far as the ratio of the lengths.
        const std::size_t guess = cur_b + std::size_t(double(st) * ratio);
        const std::size_t o =
            on_f ? detail::other_cursor(fp, fn, cur_a, gp, gn, cur_b, guess, k, t)
                 : detail::other_cursor(gp, gn, cur_a, fp, fn, cur_b, guess, k, t);
        if (o < cur_b || o >= b_last) break;
        const std::size_t most = st + (o - cur_b) + 1;  // each step moves a cursor
        // A piece that goes astray may take as many steps as the longest
        // one; its other cursor must still stay below the last point.
        if (most > kSegmentSteps || cur_b + kSegmentSteps >= b_last) continue;
        targets[pieces] = on_f ? WalkState<T>{k, o, t} : WalkState<T>{o, k, t};
        steps[pieces] = most;
        cur_a = k;
        cur_b = o;
        cut = true;
      }
      if (!cut) break;
    }
    if (pieces == 0) {  // no cut fits here (the end is near, or ties)
      flush();
      const bool ended = detail::walk_budget(fp, fn, gp, gn, s, add);
      settle();
      if (ended) break;
      continue;
    }

    WalkState<T> from[kSegments];
    from[0] = s;
    for (std::size_t p = 1; p < pieces; ++p) from[p] = targets[p - 1];
    // Piece p writes right after the room of the pieces before it; the room
    // a piece leaves unused is filled with zeros, which leave the sum as it
    // is (a sum from +0 is never -0).
    std::size_t count[kSegments];
    bool ok[kSegments];
    T* buf = bufs[cur];
    T* out[kSegments];
    T* inputs[kSegments];
    out[0] = buf;
    for (std::size_t p = 1; p < kSegments; ++p) out[p] = out[p - 1] + (p <= pieces ? steps[p - 1] : 0);
    for (std::size_t p = 0; p < kSegments; ++p) inputs[p] = lanes ? input_buf + (out[p] - buf) : nullptr;
    if (on_f)
      detail::walk_pieces<true>(op, fp, gp, from, targets, steps, pieces, out, inputs, count, ok,
                                pending, pending_end, sum);
    else
      detail::walk_pieces<false>(op, fp, gp, from, targets, steps, pieces, out, inputs, count,
                                 ok, pending, pending_end, sum);
    flush();
    // Keep the pieces up to the first that went astray, to be added during
    // the next round.
    std::size_t good = 0;
    for (; good < pieces && ok[good]; ++good) {
      if constexpr (lanes) detail::lane_contributions(op, inputs[good], count[good], out[good]);
      std::fill(out[good] + count[good], out[good] + steps[good], T(0));
      s = targets[good];
    }
    pending = buf;
    pending_end = good == 0 ? buf : out[good - 1] + steps[good - 1];
    cur ^= 1;
    if (good < pieces) {
      flush();
      const bool ended = detail::walk_budget(fp, fn, gp, gn, s, add);
      settle();
      if (ended) break;
    }
  }
  acc = sum;
}

}  // namespace qm
