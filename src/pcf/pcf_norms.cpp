#include "pcf/pcf_norms.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "module/interrupt_poll.h"
#include "pcf/lp_exponent.h"
#include "pcf/value_arithmetic.h"

namespace qm {

namespace {

// Where a fold of pieces stands after a stretch of them.
template <class T, class S>
struct FoldState {
  S sum;
  T left;         // the left end of the next piece
  std::size_t k;  // the next piece
  bool ended;     // a piece reached the end time
};

// Folds the pieces [k, stop), none of them the last. Out of line: the
// interrupt check between stretches is a call, across which the compiler
// would otherwise keep the sum in memory for the whole loop.
template <class Point, class T, class S, class Add>
[[gnu::noinline]] FoldState<T, S> fold_stretch(const Point* pts, FoldState<T, S> at, std::size_t stop,
                                               const Add& add) {
  constexpr T end = end_time<T>();
  S sum = at.sum;
  T left = at.left;
  for (std::size_t k = at.k; k < stop; ++k) {
    const T next = pts[k + 1].time;
    const T right = next < end ? next : end;
    sum = add(sum, pts[k].value, value_sub(right, left));
    if (!(right < end)) return {sum, left, k + 1, true};
    left = next;
  }
  return {sum, left, stop, false};
}

// Folds the pieces of f from the one containing 0 into sum: sum =
// add(sum, value, width) for each, in order. The first piece starts at 0,
// each ends at the next breakpoint capped at the end time, the last ends at
// the end time. Runs the interrupt check by the pieces visited.
template <class T, class V, class S, class Add>
S fold_pieces(const Pcf<T, V>& f, S sum, const Add& add) {
  const auto& pts = f.points;
  if (pts.empty()) return sum;
  const std::size_t last = pts.size() - 1;
  FoldState<T, S> at{sum, T(0), find_start_piece(pts, T(0)), false};
  InterruptPoll poll;
  while (at.k < last) {
    const std::size_t from = at.k;
    at = fold_stretch(pts.data(), at, at.k + poll.span(last - at.k), add);
    if (at.ended) return at.sum;
    poll.count(at.k - from);
  }
  return add(at.sum, pts[last].value, value_sub(end_time<T>(), at.left));
}

template <class V>
V abs_value(V v) {
  if constexpr (std::is_integral_v<V>)
    return v < 0 ? value_neg(v) : v;  // the minimum stays the minimum (wraps)
  else
    return std::abs(v);
}

// The largest of best and the magnitudes of the values of points [lo, hi),
// as linfinity_norm counts them. Out of line for the reason fold_stretch is.
template <class Point, class V>
[[gnu::noinline]] V largest_magnitude(const Point* pts, std::size_t lo, std::size_t hi, V best) {
  for (std::size_t k = lo; k < hi; ++k) {
    const V v = pts[k].value;
    V a;
    if constexpr (std::is_integral_v<V>)
      a = v == std::numeric_limits<V>::min() ? std::numeric_limits<V>::max() : abs_value(v);
    else
      a = std::abs(v);
    if (a > best) best = a;  // a NaN never replaces the running maximum
  }
  return best;
}

}  // namespace

template <class T, class V>
V l1_norm(const Pcf<T, V>& f) {
  return fold_pieces(f, V(0), [](V sum, V v, T width) { return value_add(sum, value_mul(abs_value(v), width)); });
}

template <class T, class V>
V lp_norm(const Pcf<T, V>& f, V p) {
  if constexpr (std::is_integral_v<V>) {
    const V sum = fold_pieces(f, V(0), [p](V sum, V v, T width) {
      const double term = std::pow(std::fabs(static_cast<double>(v)), static_cast<double>(p)) *
                          static_cast<double>(width);
      return double_to_integer<V>(static_cast<double>(sum) + term);
    });
    return double_to_integer<V>(std::pow(static_cast<double>(sum), 1.0 / static_cast<double>(p)));
  } else {
    check_lp_exponent(p);
    const V sum = fold_pieces(f, V(0), [p](V sum, V v, T width) { return sum + std::pow(std::abs(v), p) * width; });
    return std::pow(sum, V(1) / p);
  }
}

template <class T, class V>
V l2_norm(const Pcf<T, V>& f) {
  const V sum =
      fold_pieces(f, V(0), [](V sum, V v, T width) { return value_add(sum, value_mul(value_mul(width, v), v)); });
  if constexpr (std::is_integral_v<V>)
    return double_to_integer<V>(std::sqrt(static_cast<double>(sum)));
  else
    return std::sqrt(sum);
}

template <class T, class V>
V linfinity_norm(const Pcf<T, V>& f) {
  V best = V(0);
  const auto* pts = f.points.data();
  InterruptPoll poll;
  poll.for_each_piece(f.points.size(),
                      [&](std::size_t lo, std::size_t hi) { best = largest_magnitude(pts, lo, hi, best); });
  return best;
}

#define QM_PCF_NORMS_INSTANTIATE(V)             \
  template V l1_norm(const Pcf<V, V>&);         \
  template V lp_norm(const Pcf<V, V>&, V);      \
  template V l2_norm(const Pcf<V, V>&);         \
  template V linfinity_norm(const Pcf<V, V>&);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_PCF_NORMS_INSTANTIATE)
#undef QM_PCF_NORMS_INSTANTIATE

}  // namespace qm
