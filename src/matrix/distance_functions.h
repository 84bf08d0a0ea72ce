#pragma once
// Pairwise and cross L1/Lp distances of Pcf tensors, run as jobs, and the
// distance of one pair computed on the calling thread.
//
// Pairwise functions read the Pcfs along the first axis (element k is
// (k, 0, ..., 0)); a 0-d tensor, or one with a zero extent after a positive
// first extent, is refused with std::invalid_argument. Cross functions read
// every element of both tensors in row-major order (a 0-d tensor holds one)
// and fill a tensor of the joined shape. All jobs work on their own copies of
// the Pcfs.

#include "matrix/distance_matrix.h"
#include "matrix/started_job.h"
#include "pcf/pcf.h"
#include "tensor/tensor.h"

namespace qm {

template <class T>
StartedJob<DistanceMatrix<T>> pdist_l1(const Tensor<Pcf<T, T>>& pcfs);
template <class T>
StartedJob<DistanceMatrix<T>> pdist_lp(const Tensor<Pcf<T, T>>& pcfs, T p);

template <class T>
StartedJob<Tensor<T>> cdist_l1(const Tensor<Pcf<T, T>>& x, const Tensor<Pcf<T, T>>& y);
template <class T>
StartedJob<Tensor<T>> cdist_lp(const Tensor<Pcf<T, T>>& x, const Tensor<Pcf<T, T>>& y, T p);

template <class T>
T lp_distance_l1(const Pcf<T, T>& f, const Pcf<T, T>& g);
// p == 1 exactly is the L1 distance (no root taken). The Lp functions refuse
// a p that is NaN, infinite or not above 0 with std::invalid_argument before
// anything is allocated.
template <class T>
T lp_distance_lp(const Pcf<T, T>& f, const Pcf<T, T>& g, T p);

// The first-axis count of a pairwise input, after the checks above.
template <class E>
std::size_t pairwise_count(const Tensor<E>& pcfs);

#define QM_DISTANCE_FUNCTIONS(T)                                                              \
  extern template StartedJob<DistanceMatrix<T>> pdist_l1(const Tensor<Pcf<T, T>>&);           \
  extern template StartedJob<DistanceMatrix<T>> pdist_lp(const Tensor<Pcf<T, T>>&, T);        \
  extern template StartedJob<Tensor<T>> cdist_l1(const Tensor<Pcf<T, T>>&,                    \
                                                 const Tensor<Pcf<T, T>>&);                   \
  extern template StartedJob<Tensor<T>> cdist_lp(const Tensor<Pcf<T, T>>&,                    \
                                                 const Tensor<Pcf<T, T>>&, T);                \
  extern template T lp_distance_l1(const Pcf<T, T>&, const Pcf<T, T>&);                       \
  extern template T lp_distance_lp(const Pcf<T, T>&, const Pcf<T, T>&, T);                    \
  extern template std::size_t pairwise_count(const Tensor<Pcf<T, T>>&);
QM_DISTANCE_FUNCTIONS(float)
QM_DISTANCE_FUNCTIONS(double)
#undef QM_DISTANCE_FUNCTIONS

}  // namespace qm
