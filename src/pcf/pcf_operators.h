#pragma once
// Pointwise arithmetic of two Pcfs: one combine each. Integer value types
// wrap, divide truncating toward zero and raise IntegerDivisionByZero when a
// visited rectangle (zero-length ones included) has divisor value 0.

#include "module/interrupt_poll.h"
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

enum class PcfArithmetic { add, sub, mul, div };

// The points of f op g written into out, whose storage is reused (tensor
// results have theirs reserved by the calling thread), counting the
// breakpoints passed with poll. out must be neither f nor g; after a throw
// it holds a partial result.
template <PcfArithmetic op, class T, class V>
void arithmetic_into(const Pcf<T, V>& f, const Pcf<T, V>& g, typename Pcf<T, V>::point_vector& out,
                     InterruptPoll& poll);

// The instantiations, declared here with PREFIX extern and made in
// pcf_operators.cpp with an empty PREFIX.
#define QM_PCF_ARITHMETIC_INTO_TEMPLATE(PREFIX, V, op) \
  PREFIX template void arithmetic_into<op>(const Pcf<V, V>&, const Pcf<V, V>&, Pcf<V, V>::point_vector&, \
                                           InterruptPoll&);
#define QM_PCF_OPERATOR_TEMPLATES(PREFIX, V)                                 \
  PREFIX template Pcf<V, V> operator+(const Pcf<V, V>&, const Pcf<V, V>&); \
  PREFIX template Pcf<V, V> operator-(const Pcf<V, V>&, const Pcf<V, V>&); \
  PREFIX template Pcf<V, V> operator*(const Pcf<V, V>&, const Pcf<V, V>&); \
  PREFIX template Pcf<V, V> operator/(const Pcf<V, V>&, const Pcf<V, V>&); \
  QM_PCF_ARITHMETIC_INTO_TEMPLATE(PREFIX, V, PcfArithmetic::add)           \
  QM_PCF_ARITHMETIC_INTO_TEMPLATE(PREFIX, V, PcfArithmetic::sub)           \
  QM_PCF_ARITHMETIC_INTO_TEMPLATE(PREFIX, V, PcfArithmetic::mul)           \
  QM_PCF_ARITHMETIC_INTO_TEMPLATE(PREFIX, V, PcfArithmetic::div)
#define QM_PCF_OPERATORS_EXTERN(V) QM_PCF_OPERATOR_TEMPLATES(extern, V)
QM_FOR_EACH_PCF_VALUE_TYPE(QM_PCF_OPERATORS_EXTERN)
#undef QM_PCF_OPERATORS_EXTERN

}  // namespace qm
