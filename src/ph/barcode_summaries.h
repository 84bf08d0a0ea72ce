#pragma once
// Piecewise constant summaries of one barcode, as functions of the
// filtration parameter t: the stable rank (bars longer than t), the Betti
// curve (bars alive at t) and the accumulated persistence (total length of
// the finite bars whose midpoint is at most t). A death counts as infinite
// when is_infinite says so. An empty barcode gives the zero Pcf.
//
// A pair with a NaN, with its death below its birth, or born below 0 or at
// +infinity would give NaN, negative or decreasing times, which no Pcf may
// hold: the summaries refuse such a barcode with std::invalid_argument
// before building anything.

#include "pcf/pcf.h"
#include "ph/barcode.h"
#include "tensor/tensor.h"

namespace qm::ph {

// Throws std::invalid_argument naming the first such pair.
template <class T>
void check_summarisable(const Barcode<T>& barcode);

// The same for every barcode of a tensor, in row-major order, naming the
// barcode's index too: jobs check before they start, so that nothing is
// returned for a refused tensor. Polls for interrupts as it goes.
template <class T>
void check_summarisable(const Tensor<Barcode<T>>& barcodes);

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
  extern template void check_summarisable<T>(const Barcode<T>&);            \
  extern template void check_summarisable<T>(const Tensor<Barcode<T>>&);    \
  extern template Pcf<T, T> stable_rank<T>(const Barcode<T>&);              \
  extern template Pcf<T, T> betti_curve<T>(const Barcode<T>&);              \
  extern template Pcf<T, T> accumulated_persistence<T>(const Barcode<T>&, T);
QM_PH_DECLARE_SUMMARIES(float)
QM_PH_DECLARE_SUMMARIES(double)
#undef QM_PH_DECLARE_SUMMARIES

}  // namespace qm::ph
