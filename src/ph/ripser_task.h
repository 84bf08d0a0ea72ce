#pragma once
// Persistence jobs: the barcodes of every point cloud or distance matrix of
// a tensor, computed item by item on the CPU pool. The result tensor (input
// shape followed by max_dim + 1) is installed in the caller's output object
// when the job starts; the items fill it as they finish.

#include <cstdint>
#include <memory>

#include "matrix/distance_matrix.h"
#include "module/stoppable_task.h"
#include "ph/barcode.h"
#include "tensor/tensor.h"

namespace qm::ph {

// Both return the job already running. A max_dim of 2^63 or more throws
// std::invalid_argument before anything is touched; an output whose element
// count overflows throws std::bad_alloc before the output is replaced.
template <class T>
std::unique_ptr<StoppableTask<void>> make_ripser_pcloud_euclidean_task(
    const Tensor<Tensor<T>>& point_clouds, Tensor<Barcode<T>>& out, std::uint64_t max_dim,
    bool omit_infinite_bar);

template <class T>
std::unique_ptr<StoppableTask<void>> make_ripser_distmat_task(
    const Tensor<DistanceMatrix<T>>& distance_matrices, Tensor<Barcode<T>>& out,
    std::uint64_t max_dim, bool omit_infinite_bar);

#define QM_PH_DECLARE_RIPSER_TASKS(T)                                                       \
  extern template std::unique_ptr<StoppableTask<void>> make_ripser_pcloud_euclidean_task<T>( \
      const Tensor<Tensor<T>>&, Tensor<Barcode<T>>&, std::uint64_t, bool);                  \
  extern template std::unique_ptr<StoppableTask<void>> make_ripser_distmat_task<T>(         \
      const Tensor<DistanceMatrix<T>>&, Tensor<Barcode<T>>&, std::uint64_t, bool);
QM_PH_DECLARE_RIPSER_TASKS(float)
QM_PH_DECLARE_RIPSER_TASKS(double)
#undef QM_PH_DECLARE_RIPSER_TASKS

}  // namespace qm::ph
