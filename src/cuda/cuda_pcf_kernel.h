#pragma once
// The block kernel's argument record, the work of one of its threads, and
// the launch: one thread per pair, cell (r, c) of the block written
// row-major; cells the skip mode leaves out keep their zero.

#include <cstddef>

#include "cuda/triangle_skip_mode.h"
#include "cuda/cuda_runtime_seam.h"
#include "cuda/pcf_pair_integral.h"

namespace qm::internal {

template <class T, class V>
struct PcfBlockKernelParams {
  T* out;
  const std::size_t* row_offsets;
  const std::size_t* col_offsets;
  const SimplePoint<T, V>* row_points;
  const SimplePoint<T, V>* col_points;
  std::size_t row_count;
  std::size_t col_count;
  std::size_t row_start;
  std::size_t col_start;
  TriangleSkipMode skip_mode;
};

// The work of the thread responsible for cell (r, c).
template <PairKind K, class T>
QM_HOST_DEVICE inline void pcf_block_cell(const PcfBlockKernelParams<T, T>& params,
                                          std::size_t r, std::size_t c, T a, T b, T p) {
  if (r >= params.row_count || c >= params.col_count) return;
  const std::size_t i = params.row_start + r, j = params.col_start + c;
  if (params.skip_mode == TriangleSkipMode::UpperAndDiagonal && j >= i) return;
  if (params.skip_mode == TriangleSkipMode::StrictUpper && j > i) return;
  const std::size_t f0 = params.row_offsets[r], f1 = params.row_offsets[r + 1];
  const std::size_t g0 = params.col_offsets[c], g1 = params.col_offsets[c + 1];
  const T integral = pair_integral<K, T>(params.row_points + f0, f1 - f0,
                                         params.col_points + g0, g1 - g0, a, b, p);
  params.out[r * params.col_count + c] = pair_finish<K, T>(integral, p);
}

// Launches the kernel on the current device's default stream and checks the
// launch (cudaGetLastError). p is the Lp exponent (unused otherwise).
// Defined for T = float, double and every PairKind, by the device code and
// by the CPU stand-in.
template <class T, PairKind K>
void launch_pcf_block_integrate(cudart::Dim3 grid, cudart::Dim3 block_dim,
                                const PcfBlockKernelParams<T, T>& params, T a, T b, T p);

// Instantiates the launch for every (T, PairKind).
#define QM_PCF_BLOCK_LAUNCH(T, K)                                                           \
  template void launch_pcf_block_integrate<T, K>(cudart::Dim3, cudart::Dim3,               \
                                                 const PcfBlockKernelParams<T, T>&, T, T, T);
#define QM_PCF_BLOCK_LAUNCHES                 \
  QM_PCF_BLOCK_LAUNCH(float, PairKind::L1)    \
  QM_PCF_BLOCK_LAUNCH(float, PairKind::Lp)    \
  QM_PCF_BLOCK_LAUNCH(float, PairKind::L2)    \
  QM_PCF_BLOCK_LAUNCH(double, PairKind::L1)   \
  QM_PCF_BLOCK_LAUNCH(double, PairKind::Lp)   \
  QM_PCF_BLOCK_LAUNCH(double, PairKind::L2)

}  // namespace qm::internal
