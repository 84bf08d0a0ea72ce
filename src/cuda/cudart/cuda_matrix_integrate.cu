// The device code of the block integration: one thread per pair of a block.

#include <cuda_runtime.h>

#include "cuda/cuda_error.h"
#include "cuda/cuda_pcf_kernel.h"

namespace qm::internal {

template <class T, PairKind K>
__global__ void cuda_pcf_block_integrate(PcfBlockKernelParams<T, T> params, T a, T b, T p) {
  const std::size_t r = std::size_t(blockIdx.x) * blockDim.x + threadIdx.x;
  const std::size_t c = std::size_t(blockIdx.y) * blockDim.y + threadIdx.y;
  pcf_block_cell<K, T>(params, r, c, a, b, p);
}

template <class T, PairKind K>
void launch_pcf_block_integrate(cudart::Dim3 grid, cudart::Dim3 block_dim,
                                const PcfBlockKernelParams<T, T>& params, T a, T b, T p) {
  cuda_pcf_block_integrate<T, K><<<dim3(grid.x, grid.y, grid.z),
                                   dim3(block_dim.x, block_dim.y, block_dim.z), 0, 0>>>(
      params, a, b, p);
  cuda_check(cudaGetLastError(), cuda_site::kLaunchError);
}

QM_PCF_BLOCK_LAUNCHES

}  // namespace qm::internal
