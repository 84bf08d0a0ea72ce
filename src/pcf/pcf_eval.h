#pragma once
// Evaluating a Pcf: at one time by bisection, and at many times by sorting
// the times once (NaN last) and sweeping the breakpoints once with a cursor
// that only moves forward. The single-Pcf and the tensor evaluations both
// use these, so every path gives the same value for the same time.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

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

// (time, where its value goes) pairs, sorted by time_less.
template <class T, class P>
using SortedTimes = std::vector<std::pair<T, P>>;

template <class T, class P>
void sort_times(SortedTimes<T, P>& times) {
  std::sort(times.begin(), times.end(),
            [](const auto& a, const auto& b) { return time_less(a.first, b.first); });
}

// Calls write(place, value) for every (time, place) of `sorted` in order.
// The smallest time comes first, so a negative time anywhere raises before
// anything is written.
template <class T, class V, class P, class Write>
void sweep_sorted_times(const Pcf<T, V>& f, const SortedTimes<T, P>& sorted, Write&& write) {
  if (sorted.empty()) return;
  const auto& pts = f.points;
  if (sorted.front().first < T(0) || pts.empty()) throw std::domain_error(kEvalBeforeZero);
  const std::size_t last = pts.size() - 1;
  std::size_t k = 0;
  for (const auto& [t, place] : sorted) {
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(t)) k = last;  // NaN sorts last and takes the last value
    }
    while (k < last && t >= pts[k + 1].time) ++k;
    write(place, pts[k].value);
  }
}

}  // namespace qm
