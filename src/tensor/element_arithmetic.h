#pragma once
// The arithmetic of one pair of numeric tensor elements, for every element
// type. bool counts as 0 and 1 and turns the outcome back into a bool: + is
// or, - exclusive or, * and, and division keeps the left value. Integers wrap
// modulo 2^w, divide truncating toward zero (MIN / -1 = MIN) and raise
// IntegerDivisionByZero on a zero divisor; powers go through double and back
// by truncation (NaN, infinities and out-of-range values give the minimum).
// Floating types are IEEE in their own precision.

#include <cmath>
#include <limits>
#include <type_traits>

#include "pcf/integer_division_by_zero.h"
#include "pcf/value_arithmetic.h"
#include "tensor/element_family.h"

namespace qm {

// The ten elementwise operations between tensors, named after the stems of
// their Python methods.
enum class BinaryOp { eq, ne, lt, le, gt, ge, add, sub, mul, truediv };

constexpr bool is_comparison(BinaryOp op) { return op <= BinaryOp::ge; }

// Element type of the result of op on elements of type E.
template <class E, BinaryOp op>
using binary_result_t = std::conditional_t<is_comparison(op), bool, E>;

template <class E>
inline constexpr bool is_bool_v = std::is_same_v<E, bool>;

template <class E>
inline E element_add(E a, E b) noexcept {
  if constexpr (is_bool_v<E>) return detail::truth(a) || detail::truth(b);
  else return value_add(a, b);
}

template <class E>
inline E element_sub(E a, E b) noexcept {
  if constexpr (is_bool_v<E>) return detail::truth(a) != detail::truth(b);
  else return value_sub(a, b);
}

template <class E>
inline E element_mul(E a, E b) noexcept {
  if constexpr (is_bool_v<E>) return detail::truth(a) && detail::truth(b);
  else return value_mul(a, b);
}

template <class E>
inline E element_div(E a, E b) {
  if constexpr (is_bool_v<E>) {
    (void)b;
    return detail::truth(a);
  } else if constexpr (std::is_unsigned_v<E>) {
    if (b == 0) throw IntegerDivisionByZero();
    return a / b;
  } else {
    return value_div(a, b);
  }
}

// A double power converted back to an integer type by truncation; what does
// not fit gives the type's minimum.
template <class E>
inline E double_to_element(double x) noexcept {
  if constexpr (std::is_signed_v<E>) {
    return double_to_integer<E>(x);
  } else {
    const double t = std::trunc(x);
    constexpr double hi = 2.0 * static_cast<double>(std::numeric_limits<E>::max() / 2 + 1);
    if (!(t >= 0.0 && t < hi)) return E(0);
    return static_cast<E>(t);
  }
}

template <class E>
inline E element_pow(E a, E s) noexcept {
  if constexpr (is_bool_v<E>) return detail::truth(a) || !detail::truth(s);
  else if constexpr (std::is_same_v<E, float>) return ::powf(a, s);
  else if constexpr (std::is_same_v<E, double>) return std::pow(a, s);
  else return double_to_element<E>(std::pow(static_cast<double>(a), static_cast<double>(s)));
}

template <class E>
inline bool element_nonfinite(E a) noexcept {
  if constexpr (std::is_floating_point_v<E>) return !(std::fabs(a) <= std::numeric_limits<E>::max());
  else return false;
}

// op(x, y) for numbers; comparisons follow IEEE (NaN compares false, -0 == 0)
// and the order false < true for bool.
template <BinaryOp op, class E>
inline binary_result_t<E, op> number_binary(E x, E y) {
  if constexpr (is_bool_v<E> && is_comparison(op)) {
    x = detail::truth(x);
    y = detail::truth(y);
  }
  if constexpr (op == BinaryOp::eq) return x == y;
  else if constexpr (op == BinaryOp::ne) return x != y;
  else if constexpr (op == BinaryOp::lt) return x < y;
  else if constexpr (op == BinaryOp::le) return x <= y;
  else if constexpr (op == BinaryOp::gt) return x > y;
  else if constexpr (op == BinaryOp::ge) return x >= y;
  else if constexpr (op == BinaryOp::add) return element_add(x, y);
  else if constexpr (op == BinaryOp::sub) return element_sub(x, y);
  else if constexpr (op == BinaryOp::mul) return element_mul(x, y);
  else return element_div(x, y);
}

// An integer division whose divisor must be checked before anything is
// written.
template <class E, BinaryOp op>
inline constexpr bool is_integer_division_v =
    op == BinaryOp::truediv && std::is_integral_v<E> && !is_bool_v<E>;

}  // namespace qm
