#pragma once
// Pointwise arithmetic of two Pcfs: one combine each. Integer value types
// wrap, divide truncating toward zero and raise IntegerDivisionByZero when a
// visited rectangle (zero-length ones included) has divisor value 0.

#include "pcf/pcf.h"

namespace qm {

template <class T, class V>
Pcf<T, V> operator+(const Pcf<T, V>& f, const Pcf<T, V>& g);
template <class T, class V>
Pcf<T, V> operator-(const Pcf<T, V>& f, const Pcf<T, V>& g);
template <class T, class V>
Pcf<T, V> operator*(const Pcf<T, V>& f, const Pcf<T, V>& g);
template <class T, class V>
Pcf<T, V> operator/(const Pcf<T, V>& f, const Pcf<T, V>& g);

#define QM_PCF_OPERATORS_EXTERN(V)                                          \
  extern template Pcf<V, V> operator+(const Pcf<V, V>&, const Pcf<V, V>&); \
  extern template Pcf<V, V> operator-(const Pcf<V, V>&, const Pcf<V, V>&); \
  extern template Pcf<V, V> operator*(const Pcf<V, V>&, const Pcf<V, V>&); \
  extern template Pcf<V, V> operator/(const Pcf<V, V>&, const Pcf<V, V>&);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_PCF_OPERATORS_EXTERN)
#undef QM_PCF_OPERATORS_EXTERN

}  // namespace qm
