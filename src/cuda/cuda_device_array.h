#pragma once
// One allocation in the memory of the device that was current when it was
// made. The owner selects the device before allocating, filling or copying.
// Releases never throw: a failed release prints a warning and goes on.

#include <cstddef>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include "cuda/cuda_error.h"

namespace qm {

template <class E>
class CudaDeviceArray {
public:
  E* data = nullptr;
  std::size_t size = 0;

  CudaDeviceArray() = default;
  CudaDeviceArray(const CudaDeviceArray&) = delete;
  CudaDeviceArray& operator=(const CudaDeviceArray&) = delete;
  CudaDeviceArray(CudaDeviceArray&& other) noexcept
      : data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0)) {}

  CudaDeviceArray& operator=(CudaDeviceArray&& other) noexcept {
    if (&other == this) return *this;
    if (data != nullptr && cudart::free_device(data) != cudart::kSuccess)
      std::cerr << "Warning! Could not deallocate " << bytes() << " byte array stored on GPU\n";
    data = std::exchange(other.data, nullptr);
    size = std::exchange(other.size, 0);
    return *this;
  }

  ~CudaDeviceArray() {
    if (data != nullptr && cudart::free_device(data) != cudart::kSuccess)
      std::cout << "Warning! Could not deallocate " << bytes() << " byte array stored on GPU";
  }

  // Called on an empty array only; the memory is not initialised.
  void allocate(std::size_t n) {
    void* p = nullptr;
    cuda_check(cudart::malloc_device(&p, n * sizeof(E)), cuda_site::kMalloc);
    data = static_cast<E*>(p);
    size = n;
  }

  void toDevice(const E* src, std::size_t n) {
    check_copy_size(n);
    cuda_check(cudart::memcpy_to_device(data, src, n * sizeof(E)), cuda_site::kMemcpy);
  }

  // Queues a copy of `count` elements (all when 0) from element `offset` on.
  void toHostAsync(cudart::Stream stream, E* dst, std::size_t count = 0,
                   std::size_t offset = 0) const {
    const std::size_t n = count == 0 ? size : count;
    cuda_check(cudart::memcpy_to_host_async(dst, data + offset, n * sizeof(E), stream),
               cuda_site::kMemcpyAsync);
  }

  void setZero() { cuda_check(cudart::memset_device(data, 0, bytes()), cuda_site::kMemset); }

  void check_copy_size(std::size_t n) const {
    if (n > size)
      throw std::runtime_error("Tried copying " + std::to_string(n) +
                               " element(s) to/from array of size " + std::to_string(size));
  }

private:
  std::size_t bytes() const { return size * sizeof(E); }
};

}  // namespace qm
