#pragma once
// How numpy and memoryview get the elements of a numeric tensor. A
// contiguous tensor lends its memory through the buffer protocol without a
// copy. A strided view exports no buffer; numpy then calls __array__, which
// gives it a row-major copy of the elements in the tensor's dtype (without
// it numpy would wrap the view in a 0-d object array and compute on that).
// So numpy takes every numeric tensor as an array-like: np.asarray, its
// functions and ufuncs, and its scalars and arrays on the left of an
// operator compute on the elements. __array__ has numpy 2's signature:
// copy=False is refused where a copy is needed, copy=True always copies,
// dtype casts the result.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "python/held_operands.h"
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

namespace tensor_buffer_detail {

namespace py = pybind11;

// The dtype of the buffer's format: numpy's longlong and ulonglong for the
// 64-bit integers, not its int64 and uint64 (equivalent, but other types).
template <class E>
py::dtype buffer_dtype() {
  return py::dtype(TensorClassTraits<E>::format);
}

// An ndarray over a contiguous tensor's elements. It shares their storage,
// which it keeps alive itself: a later rebinding of the tensor leaves it valid.
template <class E>
py::array array_over(qm::Tensor<E>& t) {
  const py::buffer_info info = tensor_buffer_info(t);
  using Storage = std::shared_ptr<E[]>;
  auto storage = std::make_unique<Storage>(t.data);
  py::capsule owner(storage.get(), [](void* p) { delete static_cast<Storage*>(p); });
  storage.release();
  return py::array(buffer_dtype<E>(), info.shape, info.strides, info.ptr, owner);
}

// The elements of a strided view, copied row-major into storage that the
// returned array owns. A long copy polls and may let other threads run
// meanwhile; it reads through a handle of its own.
template <class E>
py::array copy_of_view(const qm::Tensor<E>& view) {
  const qm::Tensor<E> source = view;
  qm::Tensor<E> copied = [&source] {
    const HeldOperands held(source);
    return source.copy();
  }();
  return array_over(copied);
}

[[noreturn]] inline void refuse_copy(const char* why) {
  throw py::value_error(std::string("Unable to avoid copy while creating an array as requested: ") + why);
}

}  // namespace tensor_buffer_detail

// __array__ on the classes that export a buffer.
template <class E, class Class>
void register_array_export(Class& cls) {
  namespace py = pybind11;
  namespace detail = tensor_buffer_detail;
  using Tensor = qm::Tensor<E>;
  if constexpr (TensorClassTraits<E>::has_buffer) {
    cls.def(
        "__array__",
        [](Tensor& t, const py::object& dtype, const py::object& copy) -> py::array {
          // copy: None copies only where needed, anything else by its truth
          // value (numpy's copy modes included).
          const bool if_needed = copy.is_none();
          const bool always = !if_needed && py::bool_(copy);
          py::object cast_to = py::none();
          if (!dtype.is_none()) {
            py::dtype wanted = py::dtype::from_args(dtype);
            if (!wanted.equal(detail::buffer_dtype<E>())) cast_to = std::move(wanted);
          }
          if (!if_needed && !always) {
            if (!t.contiguous) detail::refuse_copy("the tensor is a strided view.");
            if (!cast_to.is_none()) detail::refuse_copy("the dtype differs from the tensor's.");
          }
          py::array elements = t.contiguous ? detail::array_over(t) : detail::copy_of_view(t);
          if (!cast_to.is_none()) return elements.attr("astype")(cast_to);
          if (always && t.contiguous) return elements.attr("copy")();
          return elements;
        },
        py::arg("dtype") = py::none(), py::arg("copy") = py::none());
  }
}

}  // namespace qm_py
