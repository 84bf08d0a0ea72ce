/*
 * Computes f op g for two Pcfs by handing combine_into a per-rectangle function picked at compile
 * time. The four operators go through arithmetic, which supplies a fresh vector and poll; a caller
 * with its own storage and poll can use arithmetic_into directly.
 */
#include "pcf/pcf_operators.h"

#include "pcf/combine.h"
#include "pcf/value_arithmetic.h"

namespace qm {

template <PcfArithmetic op, class T, class V>
void arithmetic_into(const Pcf<T, V>& f, const Pcf<T, V>& g, typename Pcf<T, V>::point_vector& out,
                     InterruptPoll& poll) {
  combine_into(f, g, [](const Rectangle<T, V>& r) {
    // Resolved per instantiation, so no rectangle pays for a branch on op; values 6 and 3 give 3
    // for sub and 2 for div.
    if constexpr (op == PcfArithmetic::add) return value_add(r.f_value, r.g_value);
    else if constexpr (op == PcfArithmetic::sub) return value_sub(r.f_value, r.g_value);
    else if constexpr (op == PcfArithmetic::mul) return value_mul(r.f_value, r.g_value);
    else return value_div(r.f_value, r.g_value);
  }, out, poll);
}

namespace {

template <PcfArithmetic op, class T, class V>
Pcf<T, V> arithmetic(const Pcf<T, V>& f, const Pcf<T, V>& g) {
  // A local vector is neither operand's storage, even for f + f, and a throw discards the partial
  // result with it.
  typename Pcf<T, V>::point_vector points;
  InterruptPoll poll;
  arithmetic_into<op>(f, g, points, poll);
  return Pcf<T, V>(std::move(points));
}

}  // namespace

template <class T, class V>
Pcf<T, V> operator+(const Pcf<T, V>& f, const Pcf<T, V>& g) {
  return arithmetic<PcfArithmetic::add>(f, g);
}

template <class T, class V>
Pcf<T, V> operator-(const Pcf<T, V>& f, const Pcf<T, V>& g) {
  return arithmetic<PcfArithmetic::sub>(f, g);
}

template <class T, class V>
Pcf<T, V> operator*(const Pcf<T, V>& f, const Pcf<T, V>& g) {
  return arithmetic<PcfArithmetic::mul>(f, g);
}

template <class T, class V>
Pcf<T, V> operator/(const Pcf<T, V>& f, const Pcf<T, V>& g) {
  return arithmetic<PcfArithmetic::div>(f, g);
}

#define QM_PCF_OPERATORS_INSTANTIATE(V) QM_PCF_OPERATOR_TEMPLATES(, V)
QM_FOR_EACH_PCF_VALUE_TYPE(QM_PCF_OPERATORS_INSTANTIATE)
#undef QM_PCF_OPERATORS_INSTANTIATE

}  // namespace qm
