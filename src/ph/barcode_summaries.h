#pragma once
// Piecewise constant summaries of one barcode, as functions of the
// filtration parameter t: the stable rank (bars longer than t), the Betti
// curve (bars alive at t) and the accumulated persistence (total length of
// the finite bars whose midpoint is at most t). A death counts as infinite
// when is_infinite says so. An empty barcode gives the zero Pcf.

#include "pcf/pcf.h"
#include "ph/barcode.h"

namespace qm::ph {

template <class T>
Pcf<T, T> stable_rank(const Barcode<T>& barcode);

template <class T>
Pcf<T, T> betti_curve(const Barcode<T>& barcode);

// Pairs whose death is above max_death are left out whole.
template <class T>
Pcf<T, T> accumulated_persistence(const Barcode<T>& barcode, T max_death);

// accumulated_persistence with its max_death bound, as one callable.
template <class T>
struct AccumulatedPersistence {
  T max_death;
  Pcf<T, T> operator()(const Barcode<T>& barcode) const {
    return accumulated_persistence(barcode, max_death);
  }
};

#define QM_PH_DECLARE_SUMMARIES(T)                                          \
  extern template Pcf<T, T> stable_rank<T>(const Barcode<T>&);              \
  extern template Pcf<T, T> betti_curve<T>(const Barcode<T>&);              \
  extern template Pcf<T, T> accumulated_persistence<T>(const Barcode<T>&, T);
QM_PH_DECLARE_SUMMARIES(float)
QM_PH_DECLARE_SUMMARIES(double)
#undef QM_PH_DECLARE_SUMMARIES

}  // namespace qm::ph
