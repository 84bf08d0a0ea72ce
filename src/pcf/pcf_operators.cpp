#include "pcf/pcf_operators.h"

#include "pcf/combine.h"
#include "pcf/value_arithmetic.h"

namespace qm {

template <class T, class V>
Pcf<T, V> operator+(const Pcf<T, V>& f, const Pcf<T, V>& g) {
  return combine_with(f, g, [](const Rectangle<T, V>& r) { return value_add(r.f_value, r.g_value); });
}

template <class T, class V>
Pcf<T, V> operator-(const Pcf<T, V>& f, const Pcf<T, V>& g) {
  return combine_with(f, g, [](const Rectangle<T, V>& r) { return value_sub(r.f_value, r.g_value); });
}

template <class T, class V>
Pcf<T, V> operator*(const Pcf<T, V>& f, const Pcf<T, V>& g) {
  return combine_with(f, g, [](const Rectangle<T, V>& r) { return value_mul(r.f_value, r.g_value); });
}

template <class T, class V>
Pcf<T, V> operator/(const Pcf<T, V>& f, const Pcf<T, V>& g) {
  return combine_with(f, g, [](const Rectangle<T, V>& r) { return value_div(r.f_value, r.g_value); });
}

#define QM_PCF_OPERATORS_INSTANTIATE(V)                              \
  template Pcf<V, V> operator+(const Pcf<V, V>&, const Pcf<V, V>&); \
  template Pcf<V, V> operator-(const Pcf<V, V>&, const Pcf<V, V>&); \
  template Pcf<V, V> operator*(const Pcf<V, V>&, const Pcf<V, V>&); \
  template Pcf<V, V> operator/(const Pcf<V, V>&, const Pcf<V, V>&);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_PCF_OPERATORS_INSTANTIATE)
#undef QM_PCF_OPERATORS_INSTANTIATE

}  // namespace qm
