#include "cuda/cuda_device_count.h"

#include <stdexcept>
#include <string>

#include <cuda_runtime.h>

namespace qm {

std::size_t cuda_device_count() {
  int count = 0;  // the runtime leaves it untouched on failure
  if (cudaGetDeviceCount(&count) != cudaSuccess) {
    cudaGetLastError();  // clear the sticky error state
    return 0;
  }
  if (count < 0)
    throw std::runtime_error("Negative number (" + std::to_string(count) + ") of GPUs reported!");
  return static_cast<std::size_t>(count);
}

int cuda_get_ngpus() {
  int count = 0;
  const cudaError_t err = cudaGetDeviceCount(&count);
  if (err != cudaSuccess) {
    cudaGetLastError();
    throw std::runtime_error(cudaGetErrorString(err));
  }
  return count;
}

}  // namespace qm
