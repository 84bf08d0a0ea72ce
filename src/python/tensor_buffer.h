#pragma once
// The buffer protocol of the numeric tensor classes: a contiguous tensor lends
// its memory to numpy and memoryview without a copy.

#include <cstddef>
#include <stdexcept>
#include <vector>

#include <pybind11/pybind11.h>

#include "python/tensor_traits.h"
#include "tensor/tensor.h"

namespace qm_py {

template <class E>
pybind11::buffer_info tensor_buffer_info(qm::Tensor<E>& t) {
  // The flag alone decides: views that clear it are refused even when their
  // strides happen to be row-major.
  if (!t.contiguous) throw std::runtime_error("Noncontiguous tensor not supported.");
  std::vector<pybind11::ssize_t> shape(t.shape.begin(), t.shape.end());
  std::vector<pybind11::ssize_t> strides;
  strides.reserve(t.strides.size());
  for (std::int64_t s : t.strides) strides.push_back(static_cast<pybind11::ssize_t>(s) * sizeof(E));
  const auto ndim = static_cast<pybind11::ssize_t>(shape.size());
  return pybind11::buffer_info(t.data.get() + t.offset, sizeof(E), TensorClassTraits<E>::format,
                               ndim, std::move(shape), std::move(strides), /*readonly=*/false);
}

}  // namespace qm_py
