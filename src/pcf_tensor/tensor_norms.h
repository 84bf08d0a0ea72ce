#pragma once
// The L1 or Lp norm of every Pcf of a tensor, as a job that is finished when
// it is returned: the result has the input's shape (row-major, new storage)
// and element i is qm::l1_norm or qm::lp_norm of Pcf i. p is not checked.

#include "matrix/started_job.h"
#include "pcf/pcf.h"
#include "tensor/tensor.h"

namespace qm {

template <class T>
StartedJob<Tensor<T>> lpnorm_l1(const Tensor<Pcf<T, T>>& pcfs);

template <class T>
StartedJob<Tensor<T>> lpnorm_lp(const Tensor<Pcf<T, T>>& pcfs, T p);

#define QM_TENSOR_NORMS_EXTERN(T)                                          \
  extern template StartedJob<Tensor<T>> lpnorm_l1(const Tensor<Pcf<T, T>>&); \
  extern template StartedJob<Tensor<T>> lpnorm_lp(const Tensor<Pcf<T, T>>&, T);
QM_TENSOR_NORMS_EXTERN(float)
QM_TENSOR_NORMS_EXTERN(double)
#undef QM_TENSOR_NORMS_EXTERN

}  // namespace qm
