/*
 * Owns one block of raw storage for T values, on which no constructor is run. Copying is deleted
 * and moves hand the pointer over, so one object at a time is responsible for freeing it.
 */
#pragma once
// Page-locked host memory that device-to-host copies can target
// asynchronously. Releases never throw: a failed release prints a warning.

#include <cstddef>
#include <iostream>
#include <utility>

#include "cuda/cuda_error.h"

namespace qm {

template <class T>
class PinnedHostBuffer {
public:
  T* data = nullptr;
  std::size_t size = 0;

  PinnedHostBuffer() = default;
  explicit PinnedHostBuffer(std::size_t n) : size(n) {
    // A count of 0 allocates nothing: data stays null, and the destructor then skips the free.
    if (n == 0) return;
    void* p = nullptr;
    cuda_check(cudart::host_alloc(&p, n * sizeof(T)), cuda_site::kHostAlloc);
    data = static_cast<T*>(p);
  }
  PinnedHostBuffer(const PinnedHostBuffer&) = delete;
  PinnedHostBuffer& operator=(const PinnedHostBuffer&) = delete;
  PinnedHostBuffer(PinnedHostBuffer&& other) noexcept
      : data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0)) {}

  PinnedHostBuffer& operator=(PinnedHostBuffer&& other) noexcept {
    // Without this test a self-move would free the block and then store the dangling pointer back.
    if (&other == this) return *this;
    // The old block has to go before data is overwritten, since no other pointer to it is kept.
    if (data != nullptr && cudart::free_host(data) != cudart::kSuccess)
      std::cerr << "Warning: cudaFreeHost failed" << std::endl;
    data = std::exchange(other.data, nullptr);
    size = std::exchange(other.size, 0);
    return *this;
  }

  ~PinnedHostBuffer() {
    if (data != nullptr && cudart::free_host(data) != cudart::kSuccess)
      std::cerr << "Warning: cudaFreeHost failed for " << size * sizeof(T) << " bytes"
                << std::endl;
  }
};

}  // namespace qm
