#pragma once
// The CUDA road of the distance and kernel functions: the CUDA builds
// install their job factories here at import. Without them (the CPU build)
// every computation runs on the CPU.

#include <memory>
#include <vector>

#include "matrix/distance_matrix.h"
#include "matrix/symmetric_matrix.h"
#include "module/stoppable_task.h"
#include "pcf/pcf.h"
#include "tensor/tensor.h"

namespace qm {

template <class T>
struct CudaLaunchers {
  using Job = std::unique_ptr<StoppableTask<void>>;
  using Pcfs = std::vector<Pcf<T, T>>;
  // Each job keeps the copies of the Pcfs it is handed.
  Job (*pdist_l1)(DistanceMatrix<T>&, Pcfs, T a, T b) = nullptr;
  Job (*pdist_lp)(DistanceMatrix<T>&, Pcfs, T p, T a, T b) = nullptr;
  Job (*l2_kernel)(SymmetricMatrix<T>&, Pcfs, T a, T b) = nullptr;
  Job (*cdist_l1)(Tensor<T>&, Pcfs, Pcfs, T a, T b) = nullptr;
  Job (*cdist_lp)(Tensor<T>&, Pcfs, Pcfs, T p, T a, T b) = nullptr;
};

// Set once, at import of a CUDA build, before any computation.
template <class T>
inline CudaLaunchers<T> cuda_launchers{};

// Whether a CUDA build installed its launchers.
bool cuda_road_installed();
void set_cuda_road_installed();

}  // namespace qm
