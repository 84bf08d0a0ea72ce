#pragma once
// The exported factories of the CUDA jobs: each returns a new job that is
// not started, holding the copies of the Pcfs it is handed (moved in) and a
// share of the caller's result storage. Nothing is validated here.

#include <memory>
#include <vector>

#include "matrix/distance_matrix.h"
#include "matrix/symmetric_matrix.h"
#include "module/stoppable_task.h"
#include "pcf/pcf.h"
#include "tensor/tensor.h"

namespace qm {

template <class T>
using CudaJob = std::unique_ptr<StoppableTask<void>>;

template <class T>
CudaJob<T> create_cuda_block_integrate_l1_task(DistanceMatrix<T>& result,
                                               std::vector<Pcf<T, T>> pcfs, T a, T b);
template <class T>
CudaJob<T> create_cuda_block_integrate_lp_task(DistanceMatrix<T>& result,
                                               std::vector<Pcf<T, T>> pcfs, T p, T a, T b);
template <class T>
CudaJob<T> create_cuda_block_integrate_l2_kernel_task(SymmetricMatrix<T>& result,
                                                      std::vector<Pcf<T, T>> pcfs, T a, T b);
template <class T>
CudaJob<T> create_cuda_block_cdist_l1_task(Tensor<T>& result, std::vector<Pcf<T, T>> pcfs_a,
                                           std::vector<Pcf<T, T>> pcfs_b, T a, T b);
template <class T>
CudaJob<T> create_cuda_block_cdist_lp_task(Tensor<T>& result, std::vector<Pcf<T, T>> pcfs_a,
                                           std::vector<Pcf<T, T>> pcfs_b, T p, T a, T b);
template <class T>
CudaJob<T> create_cuda_block_cdist_l2_kernel_task(Tensor<T>& result,
                                                  std::vector<Pcf<T, T>> pcfs_a,
                                                  std::vector<Pcf<T, T>> pcfs_b, T a, T b);

// Installs the factories as the CUDA road of the distance and kernel
// functions, and the runtime's device count as the executor's.
void install_cuda_road();

}  // namespace qm
