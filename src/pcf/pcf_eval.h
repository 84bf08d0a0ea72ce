#pragma once
// Evaluating a Pcf: at one time by bisection, and at many times by sweeping
// the breakpoints once, with a cursor that only moves forward, over the times
// sorted once (NaN last; pcf/parallel_time_sort.h). The single-Pcf and the
// tensor evaluations both use these, so every path gives the same value for
// the same time.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "module/interrupt_poll.h"
#include "pcf/pcf.h"

namespace qm {

inline constexpr const char* kEvalBeforeZero = "Cannot evaluate PCF before time 0.";

// Ascending, with NaN after every number (a strict weak order for std::sort).
template <class T>
inline bool time_less(T a, T b) noexcept {
  if constexpr (std::is_floating_point_v<T>)
    return a < b || (!std::isnan(a) && std::isnan(b));
  else
    return a < b;
}

// The value at one time t: the last point whose time is at most t. A NaN t
// gives the last value; -0 counts as 0.
template <class T, class V>
V value_at(const Pcf<T, V>& f, T t) {
  if (t < T(0)) throw std::domain_error(kEvalBeforeZero);
  const auto& pts = f.points;
  if (pts.empty() || t < pts[0].time) throw std::domain_error(kEvalBeforeZero);
  return pts[find_start_piece(pts, t)].value;
}

// A time and the place where its value goes.
template <class T>
struct TimedPlace {
  T time;
  std::int64_t place;
};

// Calls write(place, value) for every (time, place) of `sorted`, which is
// sorted by time_less, in order. The smallest time comes first, so a negative
// time anywhere raises before anything is written. `sorted` may be any run
// of a longer sorted list: the cursor starts by bisection. Runs the interrupt
// check by the times evaluated and the breakpoints passed, between runs of
// times that end where a check falls due (one comparison per time).
template <class T, class V, class Write>
void sweep_sorted_times(const Pcf<T, V>& f, std::span<const TimedPlace<T>> sorted, Write&& write) {
  if (sorted.empty()) return;
  const auto& pts = f.points;
  if (sorted.front().time < T(0) || pts.empty()) throw std::domain_error(kEvalBeforeZero);
  const std::size_t last = pts.size() - 1;
  const std::size_t n = sorted.size();
  std::size_t k = find_start_piece(pts, sorted.front().time);
  // Evaluates sorted[i] from piece `at` on; the piece it ends in. The cursor
  // goes in and out by value, so that both loops keep it in a register.
  const auto visit = [&](std::size_t i, std::size_t at) {
    const T t = sorted[i].time;
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(t)) at = last;  // NaN sorts last and takes the last value
    }
    while (at < last && t >= pts[at + 1].time) ++at;
    write(sorted[i].place, pts[at].value);
    return at;
  };
  InterruptPoll poll;
  // Most sweeps end before a check falls due: counted up front (every time
  // and every breakpoint left), they run without counting.
  if (poll.take(n + (last - k))) {
    for (std::size_t i = 0; i < n; ++i) k = visit(i, k);
    return;
  }
  for (std::size_t i = 0; i < n;) {
    // Times done plus breakpoints passed reach the check when i + k does.
    const std::size_t lo = i, from = k;
    const std::size_t due = poll.span(std::numeric_limits<std::size_t>::max()) + lo + from;
    do {
      k = visit(i, k);
      ++i;
    } while (i < n && i + k < due);
    poll.count((i - lo) + (k - from));
  }
}

}  // namespace qm
