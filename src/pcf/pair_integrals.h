#pragma once
// Integrals over the rectangles of two Pcfs, the innermost loop of every
// distance and kernel matrix: the per-rectangle contribution is inlined into
// the walk; nothing is allocated and nothing is called per rectangle except
// the power of the Lp form where it has no inline road. Sums are formed in T.

#include <cmath>
#include <cstddef>

#include "pcf/lp_power.h"
#include "pcf/pcf.h"
#include "pcf/rectangle_walk.h"

namespace qm {

// |f - g|
template <class T, class V>
struct OperationL1Dist {
  V operator()(V f_value, V g_value) const { return std::abs(f_value - g_value); }
};

// |f - g|^p (pcf/lp_power.h); the caller takes the p-th root of the integral.
// Road is the power's road for p, picked per term unless the caller picked
// it once (visit_lp_road).
// With a road that has a lane form, a walk may buffer the inputs
// lane_input(f, g) of many rectangles and take their terms in one call,
// lane_terms (the same bits as one at a time).
template <class T, class V, class Road = lp_road::Any>
struct OperationLpDist {
  V p;
  [[no_unique_address]] Road road{};
  V operator()(V f_value, V g_value) const { return road(std::abs(f_value - g_value), p); }

  static constexpr std::size_t lanes = [] {
    if constexpr (requires { Road::lanes; })
      return Road::lanes;
    else
      return std::size_t(1);
  }();
  static V lane_input(V f_value, V g_value) { return std::abs(f_value - g_value); }
  void lane_terms(const V* inputs, std::size_t n, V* out) const
    requires(lanes > 1)
  {
    road(inputs, n, p, out);
  }
};

// f * g
template <class T, class V>
struct OperationL2InnerProduct {
  V operator()(V f_value, V g_value) const { return f_value * g_value; }
};

// Adds the integral over [0, end time of T) of op(f, g) to acc:
// acc += sum over rectangles of op(f_value, g_value) * (right - left).
template <class T, class V, class Op>
inline void integrate(const Pcf<T, V>& f, const Pcf<T, V>& g, T& acc, const Op& op) {
  T sum = acc;  // a local the compiler can keep in a register
  RectangleSum<T, Op> rectangles(op, sum);
  walk_rectangles(f, g, T(0), end_time<T>(), [&rectangles](T left, T right, V fv, V gv) {
    rectangles.add(fv, gv, right - left);
  });
  rectangles.settle();
  acc = sum;
}

}  // namespace qm
