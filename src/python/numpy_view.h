#pragma once
// A numpy array seen as a strided array: its data pointer, extents and byte
// strides, taken on the Python thread. The view holds no reference; the
// caller keeps the array alive while the view is in use, and pool workers may
// then read or write through it without touching Python.

#include <cstddef>
#include <cstdint>

#include <pybind11/numpy.h>

#include "tensor/strided_array.h"

namespace qm_py {

namespace numpy_view_detail {

template <class T, class Pointer>
qm::StridedArray<T> describe(const pybind11::array& a, Pointer base) {
  qm::StridedArray<T> view;
  view.base = static_cast<typename qm::StridedArray<T>::byte_pointer>(base);
  const auto ndim = static_cast<std::size_t>(a.ndim());
  for (std::size_t k = 0; k < ndim; ++k) {
    view.shape.push_back(static_cast<std::size_t>(a.shape(k)));
    view.byte_strides.push_back(static_cast<std::int64_t>(a.strides(k)));
  }
  return view;
}

}  // namespace numpy_view_detail

// Read access: read-only arrays are accepted.
template <class T>
qm::StridedArray<const T> numpy_read_view(const pybind11::array& a) {
  return numpy_view_detail::describe<const T>(a, static_cast<const char*>(a.data()));
}

// Write access: raises std::domain_error "array is not writeable" for a
// read-only array.
template <class T>
qm::StridedArray<T> numpy_write_view(pybind11::array& a) {
  return numpy_view_detail::describe<T>(a, static_cast<char*>(a.mutable_data()));
}

}  // namespace qm_py
