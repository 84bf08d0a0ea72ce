#pragma once
// The arithmetic of one number element with a number on its left, as the
// tensor operations apply it: floats in IEEE arithmetic of their own
// precision, integers modulo 2^w (no undefined behaviour), bool as truth
// values (addition is or, subtraction exclusive or, negation keeps the value).

#include <type_traits>

#include "pcf/value_arithmetic.h"
#include "tensor/element_family.h"

namespace qm {

template <class E>
inline E number_neg(const E& e) noexcept {
  if constexpr (std::is_same_v<E, bool>) return detail::truth(e);
  else return value_neg(e);
}

template <class E>
inline E number_radd(const E& s, const E& e) noexcept {
  if constexpr (std::is_same_v<E, bool>) return detail::truth(e) || detail::truth(s);
  else return value_add(s, e);
}

template <class E>
inline E number_rsub(const E& s, const E& e) noexcept {
  if constexpr (std::is_same_v<E, bool>) return detail::truth(e) != detail::truth(s);
  else return value_sub(s, e);
}

}  // namespace qm
