#pragma once
// The L2 kernel matrix of a Pcf tensor, run as a job: entry (i, j) is the
// integral of f_i * f_j, the diagonal included. The Pcfs are read along the
// first axis with the checks of the pairwise distance functions.

#include "matrix/started_job.h"
#include "matrix/symmetric_matrix.h"
#include "pcf/pcf.h"
#include "tensor/tensor.h"

namespace qm {

template <class T>
StartedJob<SymmetricMatrix<T>> l2_kernel(const Tensor<Pcf<T, T>>& pcfs);

extern template StartedJob<SymmetricMatrix<float>> l2_kernel(const Tensor<Pcf<float, float>>&);
extern template StartedJob<SymmetricMatrix<double>> l2_kernel(
    const Tensor<Pcf<double, double>>&);

}  // namespace qm
