#include "pcf/pcf_norms.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "pcf/lp_exponent.h"
#include "pcf/value_arithmetic.h"

namespace qm {

namespace {

// Calls piece(value, width) for each piece of f from the one containing 0:
// the first starts at 0, each ends at the next breakpoint capped at the end
// time, the last ends at the end time.
template <class T, class V, class Piece>
void for_each_piece(const Pcf<T, V>& f, Piece&& piece) {
  const auto& pts = f.points;
  if (pts.empty()) return;
  const T end = end_time<T>();
  T left = T(0);
  for (std::size_t k = find_start_piece(pts, T(0));; ++k) {
    if (k + 1 == pts.size()) {
      piece(pts[k].value, value_sub(end, left));
      return;
    }
    const T next = pts[k + 1].time;
    const T right = next < end ? next : end;
    piece(pts[k].value, value_sub(right, left));
    if (!(right < end)) return;
    left = next;
  }
}

template <class V>
V abs_value(V v) {
  if constexpr (std::is_integral_v<V>)
    return v < 0 ? value_neg(v) : v;  // the minimum stays the minimum (wraps)
  else
    return std::abs(v);
}

}  // namespace

template <class T, class V>
V l1_norm(const Pcf<T, V>& f) {
  V sum = V(0);
  for_each_piece(f, [&](V v, T width) { sum = value_add(sum, value_mul(abs_value(v), width)); });
  return sum;
}

template <class T, class V>
V lp_norm(const Pcf<T, V>& f, V p) {
  if constexpr (std::is_integral_v<V>) {
    V sum = V(0);
    for_each_piece(f, [&](V v, T width) {
      const double term = std::pow(std::fabs(static_cast<double>(v)), static_cast<double>(p)) *
                          static_cast<double>(width);
      sum = double_to_integer<V>(static_cast<double>(sum) + term);
    });
    return double_to_integer<V>(std::pow(static_cast<double>(sum), 1.0 / static_cast<double>(p)));
  } else {
    check_lp_exponent(p);
    V sum = V(0);
    for_each_piece(f, [&](V v, T width) { sum += std::pow(std::abs(v), p) * width; });
    return std::pow(sum, V(1) / p);
  }
}

template <class T, class V>
V l2_norm(const Pcf<T, V>& f) {
  V sum = V(0);
  for_each_piece(f, [&](V v, T width) { sum = value_add(sum, value_mul(value_mul(width, v), v)); });
  if constexpr (std::is_integral_v<V>)
    return double_to_integer<V>(std::sqrt(static_cast<double>(sum)));
  else
    return std::sqrt(sum);
}

template <class T, class V>
V linfinity_norm(const Pcf<T, V>& f) {
  V best = V(0);
  for (const auto& p : f.points) {
    V a;
    if constexpr (std::is_integral_v<V>)
      a = p.value == std::numeric_limits<V>::min() ? std::numeric_limits<V>::max() : abs_value(p.value);
    else
      a = std::abs(p.value);
    if (a > best) best = a;  // a NaN never replaces the running maximum
  }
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
