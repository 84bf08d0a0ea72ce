#pragma once
// The integral of one pair of flattened Pcfs over [a, b): the sum, in
// increasing time over the common refinement of the breakpoints, of the
// integrand times the rectangle's width. One function for the device kernel
// and its CPU stand-in; it walks the rectangles in the order of the CPU pair
// integrals, so integer-grid Pcfs give identical results.

#include <cmath>
#include <cstddef>

#include "cuda/simple_point.h"

#if defined(__CUDACC__)
#define QM_HOST_DEVICE __host__ __device__
#else
#define QM_HOST_DEVICE
#endif

namespace qm::internal {

enum class PairKind : int { L1 = 0, Lp = 1, L2 = 2 };

template <class T>
QM_HOST_DEVICE inline T pair_abs(T x) {
#if defined(__CUDA_ARCH__)
  return fabs(x);
#else
  return std::abs(x);
#endif
}

template <class T>
QM_HOST_DEVICE inline T pair_pow(T x, T y) {
#if defined(__CUDA_ARCH__)
  return pow(x, y);
#else
  return std::pow(x, y);
#endif
}

template <PairKind K, class T>
QM_HOST_DEVICE inline T pair_integrand(T f, T g, T p) {
  if constexpr (K == PairKind::L1) {
    return pair_abs(f - g);
  } else if constexpr (K == PairKind::Lp) {
    return pair_pow(pair_abs(f - g), p);
  } else {
    (void)p;
    return f * g;
  }
}

// The stored value of a pair: the integral, its p-th root for Lp.
template <PairKind K, class T>
QM_HOST_DEVICE inline T pair_finish(T integral, T p) {
  if constexpr (K == PairKind::Lp) {
    return pair_pow(integral, T(1) / p);
  } else {
    (void)p;
    return integral;
  }
}

// Both lists start at time 0 (= a for every caller) and are non-empty.
template <PairKind K, class T>
QM_HOST_DEVICE inline T pair_integral(const SimplePoint<T, T>* fp, std::size_t fn,
                                      const SimplePoint<T, T>* gp, std::size_t gn, T a, T b,
                                      T p) {
  T sum = 0;
  if (fn == 0 || gn == 0) return sum;
  std::size_t i = 0, j = 0;
  const std::size_t f_last = fn - 1, g_last = gn - 1;
  T left = a;
  while (i < f_last && j < g_last) {
    const T fv = fp[i].value, gv = gp[j].value;
    const T nf = fp[i + 1].time, ng = gp[j + 1].time;
    const bool move_f = !(ng < nf);
    const bool move_g = !(nf < ng);
    const T next = ng < nf ? ng : nf;
    i += move_f;
    j += move_g;
    if (!(next < b)) return sum + pair_integrand<K>(fv, gv, p) * (b - left);
    sum += pair_integrand<K>(fv, gv, p) * (next - left);
    left = next;
  }
  while (i < f_last) {
    const T fv = fp[i].value;
    const T next = fp[++i].time;
    if (!(next < b)) return sum + pair_integrand<K>(fv, gp[j].value, p) * (b - left);
    sum += pair_integrand<K>(fv, gp[j].value, p) * (next - left);
    left = next;
  }
  while (j < g_last) {
    const T gv = gp[j].value;
    const T next = gp[++j].time;
    if (!(next < b)) return sum + pair_integrand<K>(fp[i].value, gv, p) * (b - left);
    sum += pair_integrand<K>(fp[i].value, gv, p) * (next - left);
    left = next;
  }
  return sum + pair_integrand<K>(fp[i].value, gp[j].value, p) * (b - left);
}

}  // namespace qm::internal
