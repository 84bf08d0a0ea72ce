#pragma once
// The buffer protocol of the numeric tensor classes: a contiguous tensor lends
// its memory to numpy and memoryview without a copy.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include <pybind11/pybind11.h>

#include "python/tensor_traits.h"
#include "tensor/shape_text.h"
#include "tensor/tensor.h"

namespace qm_py {

template <class E>
pybind11::buffer_info tensor_buffer_info(qm::Tensor<E>& t) {
  // The flag alone decides: views that clear it are refused even when their
  // strides happen to be row-major.
  if (!t.contiguous) throw std::runtime_error("Noncontiguous tensor not supported.");
  // The buffer protocol has signed extents and byte strides, and its byte
  // length is the item size times the extents, multiplied in order. A tensor
  // without elements may carry extents of 2^63 or more, or extents whose
  // product overflows before a 0 extent is reached (or strides whose byte
  // size overflows); exporting those would hand consumers negative sizes.
  const auto refuse = [&t] {
    throw std::overflow_error("Tensor of shape " + qm::shape_to_string(t.shape) +
                              " does not fit the buffer protocol.");
  };
  std::vector<pybind11::ssize_t> shape;
  shape.reserve(t.shape.size());
  auto length = static_cast<pybind11::ssize_t>(sizeof(E));
  for (std::size_t extent : t.shape) {
    if (extent > static_cast<std::size_t>(std::numeric_limits<pybind11::ssize_t>::max())) refuse();
    shape.push_back(static_cast<pybind11::ssize_t>(extent));
    if (__builtin_mul_overflow(length, shape.back(), &length)) refuse();
  }
  std::vector<pybind11::ssize_t> strides;
  strides.reserve(t.strides.size());
  for (std::int64_t s : t.strides) {
    pybind11::ssize_t bytes = 0;
    if (__builtin_mul_overflow(s, static_cast<pybind11::ssize_t>(sizeof(E)), &bytes)) refuse();
    strides.push_back(bytes);
  }
  const auto ndim = static_cast<pybind11::ssize_t>(shape.size());
  return pybind11::buffer_info(t.data.get() + t.offset, sizeof(E), TensorClassTraits<E>::format,
                               ndim, std::move(shape), std::move(strides), /*readonly=*/false);
}

}  // namespace qm_py
