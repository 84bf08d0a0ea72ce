#pragma once
// The value stored for one pair of Pcfs: the pair integral, and for the Lp
// distance its p-th root, everything computed in T.

#include <cmath>

#include "matrix/pair_value_fwd.h"
#include "pcf/pair_integrals.h"
#include "pcf/pcf.h"

namespace qm {

template <class T>
struct PairValue<OperationL1Dist<T, T>> {
  static T compute(const OperationL1Dist<T, T>& op, const Pcf<T, T>& f, const Pcf<T, T>& g) {
    T acc = 0;
    integrate(f, g, acc, op);
    return acc;
  }
};

template <class T>
struct PairValue<OperationLpDist<T, T>> {
  static T compute(const OperationLpDist<T, T>& op, const Pcf<T, T>& f, const Pcf<T, T>& g) {
    T acc = 0;
    integrate(f, g, acc, op);
    return std::pow(acc, T(1) / op.p);
  }
};

template <class T>
struct PairValue<OperationL2InnerProduct<T, T>> {
  static T compute(const OperationL2InnerProduct<T, T>& op, const Pcf<T, T>& f,
                   const Pcf<T, T>& g) {
    T acc = 0;
    integrate(f, g, acc, op);
    return acc;
  }
};

}  // namespace qm
