/*
 * Starts the L2 kernel job through the shared pairwise road, supplying the product operation and
 * the CUDA launcher.
 */
#include "matrix/kernel_functions.h"

#include "matrix/cuda_launchers.h"
#include "matrix/pairwise_start.h"

namespace qm {

template <class T>
StartedJob<SymmetricMatrix<T>> l2_kernel(const Tensor<Pcf<T, T>>& pcfs) {
  // `true` includes the diagonal: the integral of f_i * f_i is generally not zero, so it must be
  // computed and stored.
  return detail::start_pairwise<SymmetricMatrix<T>, true>(
      pcfs, OperationL2InnerProduct<T, T>{},
      {"Kernel computation on CPU(s)", "Kernel computation on CUDA device(s)"},
      [](SymmetricMatrix<T>& result, std::vector<Pcf<T, T>> copies) {
        return cuda_launchers<T>.l2_kernel(result, std::move(copies), T(0), end_time<T>());
      });
}

template StartedJob<SymmetricMatrix<float>> l2_kernel(const Tensor<Pcf<float, float>>&);
template StartedJob<SymmetricMatrix<double>> l2_kernel(const Tensor<Pcf<double, double>>&);

}  // namespace qm
