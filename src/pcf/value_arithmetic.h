#pragma once
// Arithmetic on Pcf values. Floating types follow IEEE in their own
// precision. Integer types wrap modulo 2^w (done in unsigned arithmetic, so
// there is no undefined behaviour), divide truncating toward zero, give
// MIN / -1 = MIN, and raise IntegerDivisionByZero on a zero divisor.

#include <cmath>
#include <limits>
#include <type_traits>

#include "pcf/integer_division_by_zero.h"

namespace qm {

template <class V>
inline V value_add(V a, V b) noexcept {
  if constexpr (std::is_integral_v<V>) {
    using U = std::make_unsigned_t<V>;
    return static_cast<V>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
  } else {
    return a + b;
  }
}

template <class V>
inline V value_sub(V a, V b) noexcept {
  if constexpr (std::is_integral_v<V>) {
    using U = std::make_unsigned_t<V>;
    return static_cast<V>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
  } else {
    return a - b;
  }
}

template <class V>
inline V value_mul(V a, V b) noexcept {
  if constexpr (std::is_integral_v<V>) {
    using U = std::make_unsigned_t<V>;
    static_assert(sizeof(U) >= sizeof(unsigned int), "unsigned product must not promote to int");
    return static_cast<V>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
  } else {
    return a * b;
  }
}

template <class V>
inline V value_neg(V a) noexcept {
  if constexpr (std::is_integral_v<V>) {
    using U = std::make_unsigned_t<V>;
    return static_cast<V>(static_cast<U>(U(0) - static_cast<U>(a)));
  } else {
    return -a;
  }
}

template <class V>
inline V value_div(V a, V b) {
  if constexpr (std::is_integral_v<V>) {
    if (b == 0) throw IntegerDivisionByZero();
    if (b == V(-1)) return value_neg(a);  // MIN / -1 wraps to MIN
    return a / b;
  } else {
    return a / b;
  }
}

// A double converted to an integer type: truncation toward zero; NaN,
// infinities and values whose truncation lies outside V give V's minimum.
template <class V>
inline V double_to_integer(double x) noexcept {
  static_assert(std::is_integral_v<V> && std::is_signed_v<V>);
  const double t = std::trunc(x);
  // -2^(w-1) is exact in double; 2^(w-1) is the first value out of range.
  constexpr double lo = static_cast<double>(std::numeric_limits<V>::min());
  constexpr double hi = -lo;
  if (!(t >= lo && t < hi)) return std::numeric_limits<V>::min();
  return static_cast<V>(t);
}

}  // namespace qm
