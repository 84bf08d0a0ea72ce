/*
 * Visits each index of a freshly allocated tensor and fetches the matching numpy element by byte
 * offset, so transposed, sliced or reversed arrays need no special case.
 */
#pragma once
// Conversion of a numpy array (any layout) into a new tensor with storage of
// its own.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>

#include "python/unaligned_load.h"
#include "tensor/tensor.h"
#include "tensor/walk.h"

namespace qm_py {

template <class T>
qm::Tensor<T> ndarray_to_tensor(const pybind11::array_t<T>& array) {
  const auto ndim = static_cast<std::size_t>(array.ndim());
  std::vector<std::size_t> shape(ndim);
  for (std::size_t k = 0; k < ndim; ++k) shape[k] = static_cast<std::size_t>(array.shape()[k]);
  qm::Tensor<T> result(shape, T{});
  const char* base = static_cast<const char*>(array.pybind11::array::data());
  const pybind11::ssize_t* strides = array.strides();
  qm::walk(result, [&](const std::vector<std::size_t>& index) {
    std::int64_t byte_offset = 0;
    // Strides count bytes, not elements: with strides (24, 8), index (1, 2) gives 24 + 16 = 40.
    // The sum is signed because a reversed axis has a negative stride.
    for (std::size_t k = 0; k < ndim; ++k)
      byte_offset += static_cast<std::int64_t>(index[k]) * static_cast<std::int64_t>(strides[k]);
    result.element(index) = load_unaligned<T>(base + byte_offset);
  });
  return result;
}

}  // namespace qm_py
