#pragma once
// The value stored for one pair of Pcfs: the pair integral, and for the Lp
// distance its p-th root, everything computed in T. `finish` turns the
// integral into the stored value; the shared-grid road of the matrix jobs
// (matrix/shared_grid.h) forms the same integral without the walk and then
// calls it too.

#include <cmath>

#include "matrix/pair_value_fwd.h"
#include "pcf/pair_integrals.h"
#include "pcf/pcf.h"

namespace qm {

namespace detail {

// The walk integral from 0, then Op's finish.
template <class Op, class T>
struct IntegralPairValue {
  static T compute(const Op& op, const Pcf<T, T>& f, const Pcf<T, T>& g) {
    T acc = 0;
    integrate(f, g, acc, op);
    return PairValue<Op>::finish(op, acc);
  }
};

}  // namespace detail

template <class T>
struct PairValue<OperationL1Dist<T, T>> : detail::IntegralPairValue<OperationL1Dist<T, T>, T> {
  static T finish(const OperationL1Dist<T, T>&, T integral) { return integral; }
};

template <class T, class Road>
struct PairValue<OperationLpDist<T, T, Road>>
    : detail::IntegralPairValue<OperationLpDist<T, T, Road>, T> {
  static T finish(const OperationLpDist<T, T, Road>& op, T integral) {
    return std::pow(integral, T(1) / op.p);
  }
};

template <class T>
struct PairValue<OperationL2InnerProduct<T, T>>
    : detail::IntegralPairValue<OperationL2InnerProduct<T, T>, T> {
  static T finish(const OperationL2InnerProduct<T, T>&, T integral) { return integral; }
};

}  // namespace qm
