#pragma once
// Norms of one Pcf over [0, end time of T). The last piece counts up to the
// end time, so a norm is moderate only when the last value is 0.
//
// Floating types sum in T. Integer types follow the integer rules: widths and
// L1/L2 sums in V (wrapping), Lp terms in double with the running sum
// truncated back to V after every piece; double results are converted to V
// by truncation (NaN and out-of-range give V's minimum). A Pcf without points
// has norm 0.

#include "pcf/pcf.h"

namespace qm {

template <class T, class V>
V l1_norm(const Pcf<T, V>& f);

// Integer value types compute the power in double with the integer p.
// Floating types refuse a p that is NaN, infinite or not above 0
// (std::invalid_argument); integer callers check p before truncating it.
template <class T, class V>
V lp_norm(const Pcf<T, V>& f, V p);

// sqrt of the sum of (width * value) * value.
template <class T, class V>
V l2_norm(const Pcf<T, V>& f);

// Largest |value| over all points, at least 0; a NaN value is ignored; an
// integer minimum counts as V's maximum.
template <class T, class V>
V linfinity_norm(const Pcf<T, V>& f);

#define QM_PCF_NORMS_EXTERN(V)                                 \
  extern template V l1_norm(const Pcf<V, V>&);                 \
  extern template V lp_norm(const Pcf<V, V>&, V);             \
  extern template V l2_norm(const Pcf<V, V>&);                 \
  extern template V linfinity_norm(const Pcf<V, V>&);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_PCF_NORMS_EXTERN)
#undef QM_PCF_NORMS_EXTERN

}  // namespace qm
